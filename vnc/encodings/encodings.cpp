// The table of the encodings this client knows, the one place that says what each is: the
// handshake's method words, the dispatch, teardown, the fuzzers and the bench all read it.
#include "encodings/encodings.h"

#include "rfbproto.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Each encoding's decoder is in a file of its own, and its release and update steps beside
// it; a pooled encoding has its read and decode steps there instead of a decoder.
int vncDecodeRaw(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeCopyRect(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeRRE(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeCoRRE(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeHextile(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
void vncStartHextileUpdate(void *state);
void vncReleaseHextile(void *state);
int vncDecodeZRLE(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
void vncReleaseZRLE(void *state);
int vncDecodeCursor(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeDesktopSize(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
int vncDecodeExtendedDesktopSize(VncSession *session, VncReader *reader, const SDL_Rect *rect,
                                 SDL_Surface *target);
int vncReadTight(VncSession *session, VncReader *reader, const SDL_Rect *rect, VncJob *job);
int vncDecodeTightJob(VncSession *session, VncJob *job, SDL_Surface *target, int lane);
void vncReleaseTight(void *state);

// Method words are tried in this order; no name is a prefix of another, so the order
// does not change which name a word matches. The common encodings come first: the dispatch
// looks every rectangle's number up here.
constexpr unsigned kCompressed = kVncCompactPixels | kVncExactSize;  // ZRLE and Tight
constexpr unsigned kCursor = kVncNoCommit | kVncPseudo;
constexpr unsigned kSize = kVncSizeOnly | kVncPseudo;
constexpr unsigned kLevel = kVncPseudo;
constexpr unsigned kLayout = kVncSizeOnly | kVncIfListed | kVncPseudo;  // ExtendedDesktopSize
constexpr unsigned kLast = kVncEndsUpdate | kVncIfListed | kVncPseudo;  // LastRect
constexpr unsigned kContinuous = kVncContinuousWord | kVncPseudo;
// clang-format off
const VncEncoding kVncEncodings[] = {
    {"raw",       kEncodingRaw,                0,            vncDecodeRaw,         nullptr,           nullptr,      nullptr,           nullptr},
    {"copyrect",  kEncodingCopyRect,           0,            vncDecodeCopyRect,    nullptr,           nullptr,      nullptr,           nullptr},
    {"rre",       kEncodingRRE,                0,            vncDecodeRRE,         nullptr,           nullptr,      nullptr,           nullptr},
    {"corre",     kEncodingCoRRE,              0,            vncDecodeCoRRE,       nullptr,           nullptr,      nullptr,           nullptr},
    {"hextile",   kEncodingHextile,            0,            vncDecodeHextile,     vncReleaseHextile, nullptr,      nullptr,           vncStartHextileUpdate},
    {"zrle",      kEncodingZRLE,               kCompressed,  vncDecodeZRLE,        vncReleaseZRLE,    nullptr,      nullptr,           nullptr},
    {"cursor",    kEncodingCursor,             kCursor,      vncDecodeCursor,      nullptr,           nullptr,      nullptr,           nullptr},
    {"desktop",   kEncodingDesktopSize,        kSize,        vncDecodeDesktopSize, nullptr,           nullptr,      nullptr,           nullptr},
    {"extdesktop", kEncodingExtendedDesktopSize, kLayout,    vncDecodeExtendedDesktopSize, nullptr,   nullptr,      nullptr,           nullptr},
    {"lastrect",  kEncodingLastRect,           kLast,        nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"tight",     kEncodingTight,              kCompressed,  nullptr,              vncReleaseTight,   vncReadTight, vncDecodeTightJob, nullptr},
    // A way of updating rather than an encoding: continuous updates and fences.
    {"continuous", kEncodingContinuousUpdates, kContinuous,  nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    // Levels a server may use: JPEG quality for Tight (a server sends JPEG only when one is
    // listed) and zlib effort; nothing of them comes back.
    {"quality0",  kEncodingQualityLevel0,      kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality1",  kEncodingQualityLevel0 + 1,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality2",  kEncodingQualityLevel0 + 2,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality3",  kEncodingQualityLevel0 + 3,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality4",  kEncodingQualityLevel0 + 4,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality5",  kEncodingQualityLevel0 + 5,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality6",  kEncodingQualityLevel0 + 6,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality7",  kEncodingQualityLevel0 + 7,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality8",  kEncodingQualityLevel0 + 8,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"quality9",  kEncodingQualityLevel0 + 9,  kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress0", kEncodingCompressLevel0,     kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress1", kEncodingCompressLevel0 + 1, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress2", kEncodingCompressLevel0 + 2, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress3", kEncodingCompressLevel0 + 3, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress4", kEncodingCompressLevel0 + 4, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress5", kEncodingCompressLevel0 + 5, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress6", kEncodingCompressLevel0 + 6, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress7", kEncodingCompressLevel0 + 7, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress8", kEncodingCompressLevel0 + 8, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
    {"compress9", kEncodingCompressLevel0 + 9, kLevel,       nullptr,              nullptr,           nullptr,      nullptr,           nullptr},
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

const VncEncoding *vncSessionEncoding(const VncSession *session, int32_t number) {
    const VncEncoding *entry = vncFindEncoding(number);
    if (entry != nullptr && (entry->flags & kVncIfListed) &&
        !session->internals->listed[entry - kVncEncodings])
        return nullptr;
    return entry;
}

const char *vncNextMethodWord(const char *word) {
    const char *comma = strchr(word, ',');
    return comma != nullptr && comma[1] != '\0' ? comma + 1 : nullptr;
}

int vncListEncodings(VncSession *session, const char *methodList, int32_t *numbers, bool *continuous) {
    VncInternals *in = session->internals;
    int count = 0;
    for (const char *word = methodList; word != nullptr && *word != '\0' && count < kMaxEncodings;
         word = vncNextMethodWord(word)) {
        const VncEncoding *entry = vncMatchEncodingWord(word);
        if (entry == nullptr) {
            vncLogError("Unknown mode.\n");  // not a failure: the open goes on
        } else if (entry->flags & kVncContinuousWord) {
            if (continuous != nullptr)
                *continuous = true;
        } else {
            numbers[count++] = entry->number;
            in->listed[entry - kVncEncodings] = true;
        }
    }
    // A size can be asked for only of a server that sends its layout, which it does only to a
    // client that lists the layout's pseudo-encoding.
    const VncEncoding *layout = vncFindEncoding(kEncodingExtendedDesktopSize);
    if (in->desktop.wantedWidth > 0 && !in->listed[layout - kVncEncodings] && count < kMaxEncodings) {
        numbers[count++] = layout->number;
        in->listed[layout - kVncEncodings] = true;
    }
    return count;
}

const VncEncoding *vncMatchEncodingWord(const char *word) {
    for (const VncEncoding &entry : kVncEncodings)
        if (strncasecmp(word, entry.name, strlen(entry.name)) == 0)
            return &entry;
    return nullptr;
}

// What kind of -method word a row's name is: a way of updating (continuous), an encoding, a
// pseudo-encoding that means something in the stream (a decoder, the pooled steps, or a
// rectangle that ends its update), or one that means nothing there (a level).
static int methodKind(const VncEncoding &row) {
    if (row.flags & kVncContinuousWord)
        return kVncMethodExtensions;
    if (!(row.flags & kVncPseudo))
        return kVncMethodEncodings;
    const bool inStream = row.decode != nullptr || row.readJob != nullptr || (row.flags & kVncEndsUpdate);
    return inStream ? kVncMethodPseudo : kVncMethodLevels;
}

// Appends the words to text, cut to size bytes with its terminator kept.
static void appendWords(char *text, size_t size, const char *separator, const char *word) {
    size_t length = strlen(text);
    if (length > 0)
        snprintf(text + length, size - length, "%s%s", separator, word);
    else
        snprintf(text, size, "%s", word);
}

const char *vncMethodWords(int kind, char *text, size_t size) {
    text[0] = '\0';
    for (int i = 0; i < kVncEncodingCount; i++) {
        const VncEncoding &row = kVncEncodings[i];
        if (methodKind(row) != kind)
            continue;
        if (kind != kVncMethodLevels) {
            appendWords(text, size, ",", row.name);
            continue;
        }
        // A family of levels: the rows after it whose names differ from its in the number only.
        size_t stem = strcspn(row.name, "0123456789");
        int last = i;
        while (last + 1 < kVncEncodingCount && methodKind(kVncEncodings[last + 1]) == kind &&
               strcspn(kVncEncodings[last + 1].name, "0123456789") == stem &&
               strncmp(kVncEncodings[last + 1].name, row.name, stem) == 0)
            last++;
        char range[64];
        snprintf(range, sizeof range, "%s to %s", row.name, kVncEncodings[last].name);
        appendWords(text, size, ", ", range);
        i = last;
    }
    return text;
}
