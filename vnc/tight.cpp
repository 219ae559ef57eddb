// The Tight decoder: fill, JPEG, and basic compression with the copy, palette and gradient
// filters over four zlib streams.
#include "internal.h"
#include "pixels.h"
#include "rfbproto.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kLengthSlack = 1048576;  // what a compact length may exceed 4 bytes a pixel by

// What Tight keeps for a session, made at its first use: the four streams and the JPEG
// decompressor, each made when a rectangle first needs it.
struct TightState {
    VncInflater *streams[kTightStreams];  // null until the stream's first rectangle
    tjhandle jpeg;                        // null until the first JPEG rectangle
};

// The session's Tight state, made when a rectangle first needs it; null when memory runs out.
TightState *tightState(VncSession *session) {
    void **slot = vncEncodingState(session, kEncodingTight);
    if (*slot == nullptr)
        *slot = new (std::nothrow) TightState();
    return static_cast<TightState *>(*slot);
}

// Stream number of the session, made when absent; null when it cannot be made.
VncInflater *tightStream(VncSession *session, int number) {
    TightState *state = tightState(session);
    if (state != nullptr && state->streams[number] == nullptr)
        state->streams[number] = vncMakeInflater();
    return state != nullptr ? state->streams[number] : nullptr;
}

// The session's JPEG decompressor, made when absent; null when it cannot be made.
tjhandle tightJpeg(VncSession *session) {
    TightState *state = tightState(session);
    if (state != nullptr && state->jpeg == nullptr)
        state->jpeg = tjInitDecompress();
    return state != nullptr ? state->jpeg : nullptr;
}

int readTight(VncSession *session, void *buffer, int count) {
    return vncReceiveOrLog(session, buffer, count, "Error on Tight data. Got %i of %i bytes.\n");
}

int badRectangle(VncSession *session) {
    vncLogSessionError(session, "Bad Tight rectangle.\n");
    return 0;
}

// A compact length (1 to 3 bytes), refused above what the rectangle can need.
int readLength(VncSession *session, const SDL_Rect *rect, uint32_t *length) {
    uint32_t value = 0;
    for (int i = 0; i < kTightLengthBytes; i++) {
        uint8_t b;
        if (!readTight(session, &b, 1))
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

template <int size> int fill(VncSession *session, const SDL_Rect *rect) {
    uint8_t tpixel[4];
    if (!readTight(session, tpixel, size))
        return 0;
    SDL_Surface *scratch = session->scratch;
    vncFillPixels(static_cast<uint32_t *>(scratch->pixels), scratch->pitch / 4, rect->w, rect->h,
                  vncCompactPixel<size>(tpixel));
    vncCommitRect(session, rect);
    return 1;
}

// A whole JPEG image of exactly the rectangle's size, decoded straight into the scratch
// surface; every pixel's fourth byte is then 0, as in the pixels a server sends.
// Out of line, so that the benchmark can count the JPEG path on its own.
[[gnu::noinline]] int decodeJpeg(VncSession *session, const SDL_Rect *rect) {
    uint32_t length = 0;
    if (!readLength(session, rect, &length))
        return 0;
    uint8_t *image = vncDataBuffer(session, std::max<uint32_t>(length, 1));
    if (image == nullptr) {
        vncLogSessionError(session, "Tight JPEG could not be decoded.\n");
        return 0;
    }
    if (!readTight(session, image, int(length)))
        return 0;
    SDL_Surface *scratch = session->scratch;
    if (rect->w > 0 && rect->h > 0) {
        tjhandle jpeg = tightJpeg(session);
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        if (jpeg == nullptr ||
            tjDecompressHeader3(jpeg, image, length, &width, &height, &subsampling, &colourspace) != 0 ||
            width != rect->w || height != rect->h ||
            tjDecompress2(jpeg, image, length, static_cast<uint8_t *>(scratch->pixels), width, scratch->pitch,
                          height, TJPF_RGBX, 0) != 0) {
            vncLogSessionError(session, "Tight JPEG could not be decoded.\n");
            return 0;
        }
        auto *pixels = static_cast<uint32_t *>(scratch->pixels);
        for (size_t i = 0, count = size_t(width) * size_t(height); i < count; i++)
            pixels[i] &= kVncFirstThreeBytes;
    }
    vncCommitRect(session, rect);
    return 1;
}

// Reads the filtered pixel data of size bytes into data: raw when shorter than 12 bytes,
// otherwise a compact length and that many bytes of stream number, which must inflate to
// exactly size bytes.
int readFiltered(VncSession *session, const SDL_Rect *rect, int number, uint8_t *data, size_t size) {
    if (size < size_t(kTightRawBelow))
        return readTight(session, data, int(size));
    uint32_t length = 0;
    if (!readLength(session, rect, &length))
        return 0;
    VncInflater *stream = tightStream(session, number);
    if (stream == nullptr) {
        vncLogSessionError(session, "Tight data could not be inflated.\n");
        return 0;
    }
    // All of the rectangle's bytes go through the stream, the flush after the data included;
    // none of them may inflate to more than size.
    VncCompressedInput input = {stream, length, 0};
    size_t produced = 0, surplus = 0;
    uint8_t sink[64];
    int got = 0;
    int result = vncInflate(session, &input, data, size, &produced, &got);
    if (result == 1 && produced == size)
        result = vncInflate(session, &input, sink, sizeof sink, &surplus, &got);
    if (result == 0) {
        vncLogSessionError(session, "Error on Tight data. Got %i of %i bytes.\n", got, int(length));
        return 0;
    }
    if (result != 1 || produced != size || surplus != 0) {
        vncLogSessionError(session, "Tight data could not be inflated.\n");
        return 0;
    }
    return 1;
}

// The filters turn data into pixels in place: the data sits at the end of the scratch
// surface's pixel memory, and pixel i, written at 4i, never reaches data not yet read.

template <int size> void copyPixels(uint32_t *pixels, const uint8_t *data, size_t count) {
    if (size == 4)
        return;  // the data is the pixels already
    for (size_t i = 0; i < count; i++)
        pixels[i] = vncCompactPixel<size>(data + size * i);
}

// Two colours: a bit a pixel, the leftmost in the high bit, each row on a fresh byte; more:
// a byte a pixel, each below the count (all are checked before the first is written).
int palettePixels(uint32_t *pixels, const uint8_t *data, int width, int height, const uint32_t *palette,
                  int colours) {
    if (colours == 2) {
        int rowBytes = (width + 7) / 8;
        uint8_t row[8192];  // (65535 + 7) / 8: a row's bits, taken out before its pixels are written
        for (int y = 0; y < height; y++, pixels += width) {
            memcpy(row, data + size_t(y) * rowBytes, size_t(rowBytes));
            for (int x = 0; x < width; x++)
                pixels[x] = palette[row[x >> 3] >> (7 - (x & 7)) & 1];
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

template <int size> int basic(VncSession *session, const SDL_Rect *rect, uint8_t control) {
    uint8_t filter = kTightFilterCopy;
    if ((control & kTightReadFilter) && !readTight(session, &filter, 1))
        return 0;
    if (filter > kTightFilterGradient)
        return badRectangle(session);
    size_t count = size_t(rect->w) * rect->h;
    size_t dataSize = count * size;
    uint32_t palette[256];
    int colours = 0;
    if (filter == kTightFilterPalette) {
        uint8_t last;
        if (!readTight(session, &last, 1))
            return 0;
        colours = last + 1;
        if (colours < 2)
            return badRectangle(session);
        uint8_t entries[256 * 4];
        if (!readTight(session, entries, colours * size))
            return 0;
        for (int i = 0; i < colours; i++)
            palette[i] = vncCompactPixel<size>(entries + size * i);
        dataSize = colours == 2 ? size_t((rect->w + 7) / 8) * rect->h : count;
    }
    SDL_Surface *scratch = session->scratch;
    auto *pixels = static_cast<uint32_t *>(scratch->pixels);
    uint8_t *data = reinterpret_cast<uint8_t *>(pixels + count) - dataSize;
    if (!readFiltered(session, rect, (control >> kTightTypeShift) % kTightStreams, data, dataSize))
        return 0;
    if (filter == kTightFilterCopy)
        copyPixels<size>(pixels, data, count);
    else if (filter == kTightFilterGradient)
        gradientPixels<size>(reinterpret_cast<uint8_t *>(pixels), data, rect->w, rect->h);
    else if (!palettePixels(pixels, data, rect->w, rect->h, palette, colours))
        return badRectangle(session);
    vncCommitRect(session, rect);
    return 1;
}

}  // namespace

int vncDecodeTight(VncSession *session, const SDL_Rect *rect) {
    uint8_t control;
    if (!readTight(session, &control, 1))
        return 0;
    // Resets come first, whatever the rectangle's type; a stream not made yet starts afresh.
    TightState *state = control & kTightResetBits ? tightState(session) : nullptr;
    for (int i = 0; i < kTightStreams && state != nullptr; i++)
        if ((control >> i & 1) && state->streams[i] != nullptr)
            vncResetInflater(state->streams[i]);
    int type = control >> kTightTypeShift;
    bool compact = session->internals->compactPixelBytes == 3;
    if (type == kTightFill)
        return compact ? fill<3>(session, rect) : fill<4>(session, rect);
    if (type == kTightJpeg)
        return decodeJpeg(session, rect);
    if (type > kTightJpeg)
        return badRectangle(session);
    return compact ? basic<3>(session, rect, control) : basic<4>(session, rect, control);
}

void vncReleaseTight(void *state) {
    auto *tight = static_cast<TightState *>(state);
    for (VncInflater *stream : tight->streams)
        vncFreeInflater(stream);
    if (tight->jpeg != nullptr)
        tjDestroy(tight->jpeg);
    delete tight;
}
