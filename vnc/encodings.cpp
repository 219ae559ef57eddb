// The table of the encodings this client knows: the method words of the handshake, the
// decoders of the dispatch and the fuzzers' method list all read it.
#include "internal.h"
#include "rfbproto.h"

#include <cstring>
#include <strings.h>

// Method words are tried in this order; no name is a prefix of another, so the order
// does not change which name a word matches.
// clang-format off
const VncEncoding kVncEncodings[] = {
    {"raw",      kEncodingRaw,         false, vncDecodeRaw},
    {"copyrect", kEncodingCopyRect,    false, vncDecodeCopyRect},
    {"rre",      kEncodingRRE,         false, vncDecodeRRE},
    {"corre",    kEncodingCoRRE,       false, vncDecodeCoRRE},
    {"hextile",  kEncodingHextile,     false, vncDecodeHextile},
    {"zrle",     kEncodingZRLE,        false, vncDecodeZRLE},
    {"cursor",   kEncodingCursor,      true,  vncDecodeCursor},
    {"desktop",  kEncodingDesktopSize, true,  nullptr},
};
// clang-format on
const int kVncEncodingCount = int(sizeof kVncEncodings / sizeof kVncEncodings[0]);

const VncEncoding *vncFindEncoding(int32_t number) {
    for (const VncEncoding &entry : kVncEncodings)
        if (entry.number == number)
            return &entry;
    return nullptr;
}

const VncEncoding *vncMatchEncodingWord(const char *word) {
    for (const VncEncoding &entry : kVncEncodings)
        if (strncasecmp(word, entry.name, strlen(entry.name)) == 0)
            return &entry;
    return nullptr;
}
