// The table of the encodings this client knows, the one place that says what each is: the
// handshake's method words, the dispatch, teardown, the fuzzers and the bench all read it.
#include "core/internal.h"
#include "rfbproto.h"

#include <cstring>
#include <strings.h>

// Each encoding's decoder is in a file of its own, and its release step beside it; a pooled
// encoding has its read and decode steps there instead of a decoder.
int vncDecodeRaw(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeCopyRect(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeRRE(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeCoRRE(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeHextile(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeZRLE(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
void vncReleaseZRLE(void *state);
int vncDecodeCursor(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeDesktopSize(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncReadTight(VncSession *session, VncReader *reader, const SDL_Rect *rect, VncJob *job);
int vncDecodeTightJob(VncSession *session, VncJob *job, SDL_Surface *target, int lane);
void vncReleaseTight(void *state);

// Method words are tried in this order; no name is a prefix of another, so the order
// does not change which name a word matches. The common encodings come first: the dispatch
// looks every rectangle's number up here.
constexpr unsigned kCompressed = kVncCompactPixels | kVncExactSize;  // ZRLE and Tight
// clang-format off
const VncEncoding kVncEncodings[] = {
    {"raw",       kEncodingRaw,                0,             vncDecodeRaw,         nullptr,         nullptr,      nullptr},
    {"copyrect",  kEncodingCopyRect,           0,             vncDecodeCopyRect,    nullptr,         nullptr,      nullptr},
    {"rre",       kEncodingRRE,                0,             vncDecodeRRE,         nullptr,         nullptr,      nullptr},
    {"corre",     kEncodingCoRRE,              0,             vncDecodeCoRRE,       nullptr,         nullptr,      nullptr},
    {"hextile",   kEncodingHextile,            0,             vncDecodeHextile,     nullptr,         nullptr,      nullptr},
    {"zrle",      kEncodingZRLE,               kCompressed,   vncDecodeZRLE,        vncReleaseZRLE,  nullptr,      nullptr},
    {"cursor",    kEncodingCursor,             kVncNoCommit,  vncDecodeCursor,      nullptr,         nullptr,      nullptr},
    {"desktop",   kEncodingDesktopSize,        kVncSizeOnly,  vncDecodeDesktopSize, nullptr,         nullptr,      nullptr},
    {"tight",     kEncodingTight,              kCompressed,   nullptr,              vncReleaseTight, vncReadTight, vncDecodeTightJob},
    // Levels a server may use: JPEG quality for Tight (a server sends JPEG only when one is
    // listed) and zlib effort; nothing of them comes back.
    {"quality0",  kEncodingQualityLevel0,      0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality1",  kEncodingQualityLevel0 + 1,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality2",  kEncodingQualityLevel0 + 2,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality3",  kEncodingQualityLevel0 + 3,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality4",  kEncodingQualityLevel0 + 4,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality5",  kEncodingQualityLevel0 + 5,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality6",  kEncodingQualityLevel0 + 6,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality7",  kEncodingQualityLevel0 + 7,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality8",  kEncodingQualityLevel0 + 8,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"quality9",  kEncodingQualityLevel0 + 9,  0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress0", kEncodingCompressLevel0,     0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress1", kEncodingCompressLevel0 + 1, 0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress2", kEncodingCompressLevel0 + 2, 0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress3", kEncodingCompressLevel0 + 3, 0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress4", kEncodingCompressLevel0 + 4, 0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress5", kEncodingCompressLevel0 + 5, 0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress6", kEncodingCompressLevel0 + 6, 0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress7", kEncodingCompressLevel0 + 7, 0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress8", kEncodingCompressLevel0 + 8, 0,             nullptr,              nullptr,         nullptr,      nullptr},
    {"compress9", kEncodingCompressLevel0 + 9, 0,             nullptr,              nullptr,         nullptr,      nullptr},
};
// clang-format on
const int kVncEncodingCount = int(sizeof kVncEncodings / sizeof kVncEncodings[0]);
static_assert(sizeof kVncEncodings / sizeof kVncEncodings[0] <= size_t(kVncMostEncodings),
              "every row needs a state slot in VncInternals");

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

void **vncEncodingState(VncSession *session, int32_t number) {
    return &session->internals->encodingState[vncFindEncoding(number) - kVncEncodings];
}
