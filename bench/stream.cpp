// Stream files, the stream kinds, the framebuffer hash and the announced desktop name.
#include "stream.h"

#include "encodings/encodings.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {
// A stream kind is its name and the method list a client gives to take it; the library's
// encoding table says what those words are on the wire and what they ask of a client.
struct Kind {
    const char *name;
    // Words are separated by a single comma with no spaces, since kindRows starts the next word
    // right after the comma.
    const char *methods;  // at most two words
};
// clang-format off
const Kind kKinds[kBenchEncodingCount] = {
    {"raw",        "raw"},
    {"copyrect",   "copyrect"},
    {"rre",        "rre"},
    {"corre",      "corre"},
    {"hextile",    "hextile"},
    {"zrle",       "zrle"},
    {"tight",      "tight"},
    {"tight-jpeg", "tight,quality6"},
};
// clang-format on

// The rows of the kind's method words, in their order; returns how many (at most 2).
int kindRows(int encoding, const VncEncoding *rows[2]) {
    // encoding indexes kKinds unchecked, so callers must pass 0 to kBenchEncodingCount - 1.
    int count = 0;
    for (const char *word = kKinds[encoding].methods; word != nullptr && count < 2;) {
        // The word is not cut at its comma: for tight-jpeg the first call gets "tight,quality6"
        // and the second "quality6".
        rows[count] = vncMatchEncodingWord(word);
        // Exiting here is what lets callers dereference the first count rows without a null check.
        if (rows[count++] == nullptr) {
            fprintf(stderr, "bench: the library knows no encoding %s\n", word);
            exit(2);
        }
        word = strchr(word, ',');
        if (word != nullptr)
            word++;
    }
    return count;
}

// Whether test holds for a row of the kind's method words.
template <typename Test> bool anyRow(int encoding, Test test) {
    const VncEncoding *rows[2];
    int count = kindRows(encoding, rows);
    // Only the first count entries of rows are set, so the loop must not run to 2.
    for (int i = 0; i < count; i++)
        if (test(*rows[i]))
            return true;
    return false;
}
}  // namespace

// Eight characters and no terminating zero, so sizeof gives exactly the bytes that go to disk.
static const char kMagic[8] = {'F', 'V', 'S', 'T', 'R', 'M', '0', '1'};

const char *benchEncodingName(int encoding) {
    return encoding >= 0 && encoding < kBenchEncodingCount ? kKinds[encoding].name : "?";
}

int benchEncodingByName(const char *name) {
    // The index found is also the BenchEncoding value, so kKinds must stay in the enum's order.
    for (int i = 0; i < kBenchEncodingCount; i++)
        if (strcasecmp(name, kKinds[i].name) == 0)
            return i;
    return -1;
}

bool benchNeedsCompactPixels(int encoding) {
    return anyRow(encoding, [](const VncEncoding &row) { return (row.flags & kVncCompactPixels) != 0; });
}

bool benchKeepsState(int encoding) {
    // A row whose state its update step starts afresh at every update (Hextile's colours)
    // carries nothing from frame to frame.
    return anyRow(encoding, [](const VncEncoding &row) {
        return row.release != nullptr && row.startUpdate == nullptr;
    });
}

int benchRequiredEncodings(int encoding, int32_t numbers[2]) {
    const VncEncoding *rows[2];
    int count = kindRows(encoding, rows);
    // For a kind with a single word numbers[1] is left untouched; callers go by the returned
    // count.
    for (int i = 0; i < count; i++)
        numbers[i] = rows[i]->number;
    return count;
}

// Counts the frames held in memory, so it needs a stream whose frames were generated or loaded
// whole; benchLoadFrameLengths does not fill them.
uint64_t benchStreamBytes(const BenchStream &stream) {
    uint64_t total = 0;
    for (const auto &frame : stream.frames)
        total += frame.size();
    return total;
}

namespace {
// The fixed part of the file, field by field, so no struct padding reaches the disk.
struct Header {
    // With the magic in front the fields take 8 + 4 * 4 + 4 * 8 = 56 bytes, so the frame lengths
    // start at offset 56.
    uint32_t width, height, encoding, frameCount;
    uint64_t seed, expectedHash, pixels, rectangles;
};
}  // namespace

// With an element size of 1 the result is a byte count, so a short write shows; size 0 gives 0 ==
// 0 and succeeds, as an empty frame needs.
static int writeAll(FILE *file, const void *data, size_t size) { return fwrite(data, 1, size, file) == size; }
static int readAll(FILE *file, void *data, size_t size) { return fread(data, 1, size, file) == size; }

// The order and widths here must match readHeader field for field; the first failed write stops
// the chain.
static int writeHeader(FILE *file, const Header &h) {
    return writeAll(file, kMagic, sizeof kMagic) && writeAll(file, &h.width, 4) &&
           writeAll(file, &h.height, 4) && writeAll(file, &h.encoding, 4) &&
           writeAll(file, &h.frameCount, 4) && writeAll(file, &h.seed, 8) &&
           writeAll(file, &h.expectedHash, 8) && writeAll(file, &h.pixels, 8) &&
           writeAll(file, &h.rectangles, 8);
}

static int readHeader(FILE *file, Header &h) {
    char magic[8];
    // The magic is compared before any field is read, and after a failure h may be partly unset.
    return readAll(file, magic, sizeof magic) && memcmp(magic, kMagic, sizeof magic) == 0 &&
           readAll(file, &h.width, 4) && readAll(file, &h.height, 4) && readAll(file, &h.encoding, 4) &&
           readAll(file, &h.frameCount, 4) && readAll(file, &h.seed, 8) &&
           readAll(file, &h.expectedHash, 8) && readAll(file, &h.pixels, 8) &&
           readAll(file, &h.rectangles, 8);
}

int benchSaveStream(const BenchStream &stream, const std::string &path) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 0;
    }
    Header h = {uint32_t(stream.width),
                uint32_t(stream.height),
                uint32_t(stream.encoding),
                uint32_t(stream.frames.size()),
                stream.seed,
                stream.expectedHash,
                stream.pixels,
                stream.rectangles};
    int ok = writeHeader(file, h);
    // All lengths go before any frame data, so a reader can learn them without passing over the
    // frames.
    for (const auto &frame : stream.frames) {
        uint64_t length = frame.size();
        ok = ok && writeAll(file, &length, 8);
    }
    for (const auto &frame : stream.frames)
        ok = ok && writeAll(file, frame.data(), frame.size());
    // fclose flushes buffered bytes, so a full disk may show only here. It stands before ok in the
    // condition so that the file is closed after a failed write too.
    ok = fclose(file) == 0 && ok;
    if (!ok)
        fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

// On success the file is positioned at the first frame's bytes and the caller must close it; on
// failure it is already closed, though the stream's fields may have been overwritten.
static FILE *openStream(BenchStream &stream, std::vector<uint64_t> &lengths, const std::string &path) {
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return nullptr;
    }
    Header h;
    // The header must be read first, as h.encoding is unset otherwise. The range test keeps later
    // lookups inside kKinds: 7 passes, 8 is refused.
    if (!readHeader(file, h) || h.encoding >= kBenchEncodingCount) {
        fprintf(stderr, "%s is not a stream file\n", path.c_str());
        fclose(file);
        return nullptr;
    }
    stream.width = int(h.width);
    stream.height = int(h.height);
    stream.encoding = int(h.encoding);
    stream.seed = h.seed;
    stream.expectedHash = h.expectedHash;
    stream.pixels = h.pixels;
    stream.rectangles = h.rectangles;
    lengths.assign(h.frameCount, 0);
    for (auto &length : lengths) {
        // A length of exactly 4294967296 passes; a larger one is refused before benchLoadStream
        // would allocate it, with the same message as a short file.
        if (!readAll(file, &length, 8) || length > (1ULL << 32)) {
            fprintf(stderr, "%s is truncated\n", path.c_str());
            fclose(file);
            return nullptr;
        }
    }
    return file;
}

int benchLoadFrameLengths(BenchStream &stream, std::vector<uint64_t> &lengths, const std::string &path) {
    FILE *file = openStream(stream, lengths, path);
    if (file == nullptr)
        return 0;
    fclose(file);
    return 1;
}

int benchLoadStream(BenchStream &stream, const std::string &path) {
    std::vector<uint64_t> lengths;
    FILE *file = openStream(stream, lengths, path);
    if (file == nullptr)
        return 0;
    // Drops frames left from an earlier load, so each one starts empty.
    stream.frames.assign(lengths.size(), {});
    int ok = 1;
    for (size_t i = 0; i < lengths.size() && ok; i++) {
        stream.frames[i].resize(lengths[i]);
        ok = readAll(file, stream.frames[i].data(), lengths[i]);
    }
    fclose(file);
    if (!ok)
        fprintf(stderr, "%s is truncated\n", path.c_str());
    return ok;
}

uint64_t benchHashPixels(const void *pixels, int width, int height, int pitch) {
    uint64_t hash = kFnvOffsetBasis;
    const auto *row = static_cast<const uint8_t *>(pixels);
    // pitch is in bytes, because row is a byte pointer: with width 3 and pitch 16, 12 bytes are
    // hashed and 4 skipped. An empty framebuffer gives the offset basis.
    for (int y = 0; y < height; y++, row += pitch) {
        const auto *word = reinterpret_cast<const uint32_t *>(row);
        for (int x = 0; x < width; x++) {
            // The wire order of a pixel is little-endian, whatever the host's is.
            for (int shift = 0; shift < 32; shift += 8) {
                // The word 0x00030201 feeds 01, 02, 03, 00. The unused top byte counts too, so two
                // framebuffers match only if it agrees. FNV-1a needs the XOR before the
                // multiplication, which wraps at 64 bits.
                hash ^= (word[x] >> shift) & 0xFF;
                hash *= kFnvPrime;
            }
        }
    }
    return hash;
}

std::string benchDesktopName(const BenchStream &stream, int repeat) {
    char name[256];
    // Frames, pixels and bytes are totals over all repeats: 3 frames played twice give frames=6.
    // The hash describes the final framebuffer, so it is not scaled. It is written in hexadecimal
    // and must be read back with base 16.
    snprintf(name, sizeof name,
             "fernview-bench %s %dx%d frames=%zu pixels=%" PRIu64 " bytes=%" PRIu64 " hash=%016" PRIx64,
             benchEncodingName(stream.encoding), stream.width, stream.height,
             stream.frames.size() * size_t(repeat), stream.pixels * uint64_t(repeat),
             benchStreamBytes(stream) * uint64_t(repeat), stream.expectedHash);
    return name;
}

int benchNameValue(const char *name, const char *key, uint64_t &value, int base) {
    size_t keyLength = strlen(key);
    // After a rejected match the search resumes one character further on, so a later real key is
    // still found.
    for (const char *p = name; (p = strstr(p, key)) != nullptr; p++) {
        // The key must be a whole word: "es" is not taken from "frames=6", as an m precedes it.
        // Testing p == name first keeps p[-1] from reading before the string.
        if ((p == name || p[-1] == ' ') && p[keyLength] == '=') {
            char *end = nullptr;
            value = strtoull(p + keyLength + 1, &end, base);
            // Without a digit after the equals sign end stays at the start, so the result is 0
            // although value has been set to 0. Otherwise parsing stops at the space before the
            // next key.
            return end != p + keyLength + 1;
        }
    }
    return 0;
}
