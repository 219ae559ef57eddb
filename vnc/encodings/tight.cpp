// The Tight decoder: fill, JPEG, and basic compression with the copy, palette and gradient
// filters over four zlib streams. A rectangle is read off the wire whole (its read step),
// then decoded apart from it on a lane of the decode pool (its decode step).
#include "core/commit.h"
#include "core/log.h"
#include "core/pixels.h"
#include "core/pool.h"
#include "encodings/decoder.h"
#include "io/inflate.h"
#include "io/reader.h"
#include "rfbproto.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kLengthSlack = 1048576;  // what a compact length may exceed 4 bytes a pixel by

// What Tight keeps for a session, made at its first rectangle. The streams are each used by
// one lane only, the one the pool gives the stream's rectangles; the resets belong to the
// receiving thread, which hands each to its stream's next rectangle.
struct TightState {
    VncInflater *streams[kTightStreams];  // null until the stream's first compressed rectangle
    bool resetDue[kTightStreams];         // the stream starts afresh before its next compressed data
    tjhandle jpeg[kVncMostLanes];         // each lane's JPEG decompressor; null until its first image
};

// What the read step parsed, kept in the job.
struct Parsed {
    uint8_t type;           // kTightFill, kTightJpeg, or any number below them: basic compression
    uint8_t filter;         // basic: kTightFilterCopy, kTightFilterPalette or kTightFilterGradient
    uint8_t stream;         // basic, compressed: the stream its data is inflated through
    uint8_t reset;          // basic, compressed: the stream starts afresh before the data
    uint8_t compressed;     // basic: 1 when the data is compressed, 0 when it came raw
    uint16_t colours;       // palette: its size, 2 to 256
    uint32_t palette[256];  // palette: its colours; fill: the colour, first
};
static_assert(sizeof(Parsed) <= kVncJobParsedBytes, "Tight's parse fits a job");

// The session's Tight state, made when the first rectangle comes; null when memory runs out.
TightState *tightState(VncSession *session) {
    void **slot = vncEncodingState(session, kEncodingTight);
    if (*slot == nullptr)
        *slot = new (std::nothrow) TightState();
    return static_cast<TightState *>(*slot);
}

int readTight(VncReader *reader, void *buffer, int count) {
    return vncReadOrLog(reader, buffer, count, "Error on Tight data. Got %i of %i bytes.\n");
}

int badRectangle(VncSession *session) {
    vncLogSessionError(session, "Bad Tight rectangle.\n");
    return 0;
}

// A compact length (1 to 3 bytes), refused above what the rectangle can need.
int readLength(VncSession *session, VncReader *reader, const SDL_Rect *rect, uint32_t *length) {
    uint32_t value = 0;
    for (int i = 0; i < kTightLengthBytes; i++) {
        uint8_t b;
        if (!readTight(reader, &b, 1))
            return 0;
        if (i == kTightLengthBytes - 1) {
            value |= uint32_t(b) << 14;
            break;
        }
        value |= uint32_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            break;
    }
    if (value > uint64_t(rect->w) * rect->h * 4 + kLengthSlack)
        return badRectangle(session);
    *length = value;
    return 1;
}

// A compact length and that many bytes, kept in the job.
int readCounted(VncSession *session, VncReader *reader, const SDL_Rect *rect, VncJob *job,
                const char *failure) {
    uint32_t length = 0;
    if (!readLength(session, reader, rect, &length))
        return 0;
    if (vncJobData(job, std::max<uint32_t>(length, 1)) == nullptr) {
        vncLogSessionError(session, "%s", failure);
        return 0;
    }
    job->length = length;
    return readTight(reader, job->data, int(length));
}

// Basic compression's filter, palette and data; the data is kept raw when it is shorter
// than 12 bytes, otherwise as the compressed bytes of its stream.
template <int size>
int readBasic(VncSession *session, VncReader *reader, const SDL_Rect *rect, uint8_t control,
              TightState *state, Parsed *parsed, VncJob *job) {
    parsed->filter = kTightFilterCopy;
    if ((control & kTightReadFilter) && !readTight(reader, &parsed->filter, 1))
        return 0;
    if (parsed->filter > kTightFilterGradient)
        return badRectangle(session);
    size_t count = size_t(rect->w) * rect->h;
    size_t dataSize = count * size;
    if (parsed->filter == kTightFilterPalette) {
        uint8_t last;
        if (!readTight(reader, &last, 1))
            return 0;
        parsed->colours = uint16_t(last + 1);
        if (parsed->colours < 2)
            return badRectangle(session);
        uint8_t entries[256 * 4];
        if (!readTight(reader, entries, parsed->colours * size))
            return 0;
        for (int i = 0; i < parsed->colours; i++)
            parsed->palette[i] = vncCompactPixel<size>(entries + size * i);
        dataSize = parsed->colours == 2 ? size_t((rect->w + 7) / 8) * rect->h : count;
    }
    if (dataSize < size_t(kTightRawBelow)) {
        if (vncJobData(job, kTightRawBelow) == nullptr) {
            vncLogSessionError(session, "Tight data could not be inflated.\n");
            return 0;
        }
        job->length = dataSize;
        job->order = kVncOrderCheap;
        return readTight(reader, job->data, int(dataSize));
    }
    parsed->compressed = 1;
    parsed->stream = uint8_t(control >> kTightTypeShift & (kTightStreams - 1));
    parsed->reset = state->resetDue[parsed->stream];
    state->resetDue[parsed->stream] = false;
    job->order = parsed->stream;
    return readCounted(session, reader, rect, job, "Tight data could not be inflated.\n");
}

template <int size>
int readRectangle(VncSession *session, VncReader *reader, const SDL_Rect *rect, uint8_t control,
                  TightState *state, Parsed *parsed, VncJob *job) {
    if (parsed->type == kTightFill) {
        uint8_t tpixel[4];
        if (!readTight(reader, tpixel, size))
            return 0;
        parsed->palette[0] = vncCompactPixel<size>(tpixel);
        job->order = kVncOrderCheap;
        return 1;
    }
    if (parsed->type == kTightJpeg) {
        job->order = kVncOrderFree;
        return readCounted(session, reader, rect, job, "Tight JPEG could not be decoded.\n");
    }
    if (parsed->type > kTightJpeg)
        return badRectangle(session);
    return readBasic<size>(session, reader, rect, control, state, parsed, job);
}

// A whole JPEG image of exactly the rectangle's size, decoded straight into the target; the
// commit clears every pixel's fourth byte on its way, as in the pixels a server sends.
// Out of line, so that the benchmark can count the JPEG path on its own.
[[gnu::noinline]] int decodeJpeg(VncSession *session, VncJob *job, SDL_Surface *target, tjhandle *jpeg) {
    const SDL_Rect &rect = job->rect;
    if (rect.w == 0 || rect.h == 0)
        return 1;
    if (*jpeg == nullptr)
        *jpeg = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    auto length = static_cast<unsigned long>(job->length);
    if (*jpeg == nullptr ||
        tjDecompressHeader3(*jpeg, job->data, length, &width, &height, &subsampling, &colourspace) != 0 ||
        width != rect.w || height != rect.h ||
        tjDecompress2(*jpeg, job->data, length, static_cast<uint8_t *>(target->pixels), width, target->pitch,
                      height, TJPF_RGBX, 0) != 0) {
        vncLogSessionError(session, "Tight JPEG could not be decoded.\n");
        return 0;
    }
    job->copy = kVncCopyClearFourth;
    return 1;
}

// The filtered data, size bytes, into data: raw as it came, or inflated through its stream
// from the compressed bytes, which must inflate to exactly size bytes, the flush after the
// data included. The inflate may write into the spare pixels after data (the end of the
// target's memory): with room past size, one call of the backend takes the whole input, the
// flush at its end included, where a call that filled data exactly would stop before the
// flush and a second would have to take it; ISA-L copies its 32 KiB window at every call.
int inflateData(VncSession *session, TightState *state, const Parsed &parsed, VncJob *job, uint8_t *data,
                size_t size) {
    if (!parsed.compressed) {
        memcpy(data, job->data, size);
        return 1;
    }
    VncInflater *&stream = state->streams[parsed.stream];
    if (stream == nullptr)
        stream = vncMakeInflater();
    else if (parsed.reset)
        vncResetInflater(stream);
    if (stream == nullptr) {
        vncLogSessionError(session, "Tight data could not be inflated.\n");
        return 0;
    }
    VncReader bytes = vncMemoryReader(session, job->data, job->length);
    VncReader inflated = vncInflaterReader(session, stream, &bytes, uint32_t(job->length), nullptr, 0);
    int produced = vncRead(&inflated, data, int(size) + kScratchSparePixels * kBytesPerPixel);
    if (produced == int(size) && vncReaderDrain(&inflated, 0) == 0)
        return 1;
    if (inflated.ending == kVncInflateCut)
        vncLogSessionError(session, "Error on Tight data. Got %i of %i bytes.\n", inflated.got,
                           int(job->length));
    else
        vncLogSessionError(session, "Tight data could not be inflated.\n");
    return 0;
}

// The filters turn data into pixels in place: the data sits at the end of the target's
// pixel memory, and pixel i, written at 4i, never reaches data not yet read.

template <int size> void copyPixels(uint32_t *pixels, const uint8_t *data, size_t count) {
    if (size == 3)
        vncExpandCompactPixels(pixels, data, count);
    // At 4 bytes the data is the pixels already.
}

// Two colours: a bit a pixel, the leftmost in the high bit, each row on a fresh byte, turned
// into pixels by a table of each half byte's four; more: a byte a pixel, each below the count
// (all are checked before the first is written).
int palettePixels(uint32_t *pixels, const uint8_t *data, int width, int height, const uint32_t *palette,
                  int colours) {
    if (colours == 2) {
        VncBitPixels table;
        vncMakeBitPixels(&table, palette[0], palette[1]);
        int rowBytes = (width + 7) / 8;
        uint8_t row[8192];  // (65535 + 7) / 8: a row's bits, taken out before its pixels are written
        for (int y = 0; y < height; y++, pixels += width) {
            memcpy(row, data + size_t(y) * rowBytes, size_t(rowBytes));
            vncExpandBitRow(pixels, row, width, &table);
        }
        return 1;
    }
    size_t count = size_t(width) * height, i = 0;
    uint8_t highest = 0;
    for (; i < count; i++)
        highest = data[i] > highest ? data[i] : highest;
    if (highest >= colours)
        return 0;
    // Eight indices are taken out before their pixels are written, which also keeps the
    // compiler from reading each index again after every store.
    for (i = 0; i + 8 <= count; i += 8) {
        uint8_t index[8];
        memcpy(index, data + i, 8);
        for (int k = 0; k < 8; k++)
            pixels[i + size_t(k)] = palette[index[k]];
    }
    for (; i < count; i++)
        pixels[i] = palette[data[i]];
    return 1;
}

// Each of red, green and blue is the difference from a prediction: left + above -
// above-left of the values already rebuilt (0 outside the rectangle), clamped to 0..255,
// modulo 256. The rebuilt pixel's fourth byte is 0.
template <int size> void gradientPixels(uint8_t *pixels, const uint8_t *data, int width, int height) {
    for (int y = 0; y < height; y++) {
        uint8_t *row = pixels + size_t(y) * width * 4;
        const uint8_t *above = y > 0 ? row - size_t(width) * 4 : nullptr;
        int left[3] = {0, 0, 0}, upLeft[3] = {0, 0, 0};
        for (int x = 0; x < width; x++) {
            const uint8_t *d = data + (size_t(y) * width + x) * size;
            uint8_t value[4] = {0, 0, 0, 0};
            for (int c = 0; c < 3; c++) {
                int up = above != nullptr ? above[4 * x + c] : 0;
                int prediction = std::clamp(left[c] + up - upLeft[c], 0, 255);
                value[c] = uint8_t(prediction + d[c]);
                left[c] = value[c];
                upLeft[c] = up;
            }
            memcpy(row + 4 * x, value, 4);
        }
    }
}

template <int size>
int decodeBasic(VncSession *session, TightState *state, const Parsed &parsed, VncJob *job,
                SDL_Surface *target) {
    const SDL_Rect &rect = job->rect;
    size_t count = size_t(rect.w) * rect.h;
    size_t dataSize = parsed.filter != kTightFilterPalette ? count * size
                      : parsed.colours == 2                ? size_t((rect.w + 7) / 8) * rect.h
                                                           : count;
    auto *pixels = static_cast<uint32_t *>(target->pixels);
    uint8_t *data = reinterpret_cast<uint8_t *>(pixels + count) - dataSize;
    if (!inflateData(session, state, parsed, job, data, dataSize))
        return 0;
    if (parsed.filter == kTightFilterCopy)
        copyPixels<size>(pixels, data, count);
    else if (parsed.filter == kTightFilterGradient)
        gradientPixels<size>(reinterpret_cast<uint8_t *>(pixels), data, rect.w, rect.h);
    else if (!palettePixels(pixels, data, rect.w, rect.h, parsed.palette, parsed.colours))
        return badRectangle(session);
    return 1;
}

}  // namespace

int vncReadTight(VncSession *session, VncReader *reader, const SDL_Rect *rect, VncJob *job) {
    uint8_t control;
    if (!readTight(reader, &control, 1))
        return 0;
    TightState *state = tightState(session);
    if (state == nullptr) {
        vncLogSessionError(session, "Tight data could not be inflated.\n");
        return 0;
    }
    // Resets come first, whatever the rectangle's type; each reaches its stream with the
    // stream's next compressed data, on the lane that inflates it.
    for (int i = 0; i < kTightStreams; i++)
        if (control >> i & 1)
            state->resetDue[i] = true;
    Parsed parsed{};
    parsed.type = uint8_t(control >> kTightTypeShift);
    job->length = 0;
    int read = session->internals->compactPixelBytes == 3
                   ? readRectangle<3>(session, reader, rect, control, state, &parsed, job)
                   : readRectangle<4>(session, reader, rect, control, state, &parsed, job);
    memcpy(job->parsed, &parsed, sizeof parsed);
    return read;
}

int vncDecodeTightJob(VncSession *session, VncJob *job, SDL_Surface *target, int lane) {
    auto *state = static_cast<TightState *>(*vncEncodingState(session, kEncodingTight));
    Parsed parsed;
    memcpy(&parsed, job->parsed, sizeof parsed);
    if (parsed.type == kTightFill) {
        vncFillPixels(static_cast<uint32_t *>(target->pixels), target->pitch / 4, job->rect.w, job->rect.h,
                      parsed.palette[0]);
        return 1;
    }
    if (parsed.type == kTightJpeg)
        return decodeJpeg(session, job, target, &state->jpeg[lane]);
    return session->internals->compactPixelBytes == 3 ? decodeBasic<3>(session, state, parsed, job, target)
                                                      : decodeBasic<4>(session, state, parsed, job, target);
}

void vncReleaseTight(void *state) {
    auto *tight = static_cast<TightState *>(state);
    for (VncInflater *stream : tight->streams)
        vncFreeInflater(stream);
    for (tjhandle jpeg : tight->jpeg)
        if (jpeg != nullptr)
            tjDestroy(jpeg);
    delete tight;
}
