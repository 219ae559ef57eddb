// The table of the encodings this client knows: the method words of the handshake, the
// decoders of the dispatch and the fuzzers' method list all read it.
#include "internal.h"
#include "rfbproto.h"

#include <cstring>
#include <strings.h>

// Method words are tried in this order; no name is a prefix of another, so the order
// does not change which name a word matches. The common encodings come first: the dispatch
// looks every rectangle's number up here.
// clang-format off
const VncEncoding kVncEncodings[] = {
    {"raw",       kEncodingRaw,                false, false, vncDecodeRaw},
    {"copyrect",  kEncodingCopyRect,           false, false, vncDecodeCopyRect},
    {"rre",       kEncodingRRE,                false, false, vncDecodeRRE},
    {"corre",     kEncodingCoRRE,              false, false, vncDecodeCoRRE},
    {"hextile",   kEncodingHextile,            false, false, vncDecodeHextile},
    {"zrle",      kEncodingZRLE,               false, true,  vncDecodeZRLE},
    {"cursor",    kEncodingCursor,             true,  false, vncDecodeCursor},
    {"desktop",   kEncodingDesktopSize,        true,  false, vncDecodeDesktopSize},
    {"tight",     kEncodingTight,              false, true,  vncDecodeTight},
    // Levels a server may use: JPEG quality for Tight (a server sends JPEG only when one is
    // listed) and zlib effort; nothing of them comes back.
    {"quality0",  kEncodingQualityLevel0,      true,  false, nullptr},
    {"quality1",  kEncodingQualityLevel0 + 1,  true,  false, nullptr},
    {"quality2",  kEncodingQualityLevel0 + 2,  true,  false, nullptr},
    {"quality3",  kEncodingQualityLevel0 + 3,  true,  false, nullptr},
    {"quality4",  kEncodingQualityLevel0 + 4,  true,  false, nullptr},
    {"quality5",  kEncodingQualityLevel0 + 5,  true,  false, nullptr},
    {"quality6",  kEncodingQualityLevel0 + 6,  true,  false, nullptr},
    {"quality7",  kEncodingQualityLevel0 + 7,  true,  false, nullptr},
    {"quality8",  kEncodingQualityLevel0 + 8,  true,  false, nullptr},
    {"quality9",  kEncodingQualityLevel0 + 9,  true,  false, nullptr},
    {"compress0", kEncodingCompressLevel0,     true,  false, nullptr},
    {"compress1", kEncodingCompressLevel0 + 1, true,  false, nullptr},
    {"compress2", kEncodingCompressLevel0 + 2, true,  false, nullptr},
    {"compress3", kEncodingCompressLevel0 + 3, true,  false, nullptr},
    {"compress4", kEncodingCompressLevel0 + 4, true,  false, nullptr},
    {"compress5", kEncodingCompressLevel0 + 5, true,  false, nullptr},
    {"compress6", kEncodingCompressLevel0 + 6, true,  false, nullptr},
    {"compress7", kEncodingCompressLevel0 + 7, true,  false, nullptr},
    {"compress8", kEncodingCompressLevel0 + 8, true,  false, nullptr},
    {"compress9", kEncodingCompressLevel0 + 9, true,  false, nullptr},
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
