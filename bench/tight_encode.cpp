// The Tight encoder: a damaged area cut into many-coloured parts, large solid areas and the
// rest; each rectangle sent as a fill, a palette, a copy, a gradient or a JPEG image.
#include "compress.h"
#include "rfbproto.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
using Bytes = std::vector<uint8_t>;

constexpr int kCell = 16;               // the grid on which many-coloured and solid areas are found
constexpr int kPhotoCellColours = 64;   // a full cell with this many colours belongs to a photo-like part
constexpr int kMinSolidArea = 2048;     // smaller solid areas stay inside their rectangle...
constexpr int kSmallBlock = 4;          // ...except in a rectangle smaller than that, searched in 4 x 4
constexpr int kMinSmallSolidArea = 32;  // blocks for a solid area of half its size and this many pixels
constexpr int kMaxRectArea = 65536;     // the largest rectangle of pixel data
constexpr int kSmoothMinSide = 16;      // smaller rectangles are never judged smooth
constexpr int kSmoothMaxError = 16;     // mean gradient error per channel of a smooth image
constexpr int kMaxPaletteColours = 256;
// JPEG quality level 6, the middle of the scale: quality 80 with chroma halved across.
constexpr int kJpegQuality = 80;
constexpr int kJpegSubsampling = TJSAMP_422;
// A compact length's largest value, and the widest rectangle of every kind but fill.
constexpr uint32_t kMaxCompactLength = 4194303;
constexpr int kMaxWidth = 2048;
// The stream each kind of basic data goes through.
constexpr int kCopyStream = 0, kTwoColourStream = 1, kPaletteStream = 2, kGradientStream = 3;

struct Writer {
    Deflater *streams;
    const BenchImage &image;
    bool jpeg;
    uint8_t resets;  // reset bits still to go out with the next rectangle
    Bytes &out;
    BenchEncodeStats &stats;
    std::vector<BenchRect> *lossy;
    tjhandle compressor;
    int count;
};

std::vector<uint32_t> pixelsOf(const BenchImage &image, BenchRect r) {
    std::vector<uint32_t> pixels;
    pixels.reserve(size_t(r.w) * size_t(r.h));
    for (int y = r.y; y < r.y + r.h; y++)
        pixels.insert(pixels.end(), &image.at(r.x, y), &image.at(r.x, y) + r.w);
    return pixels;
}

// The distinct colours, sorted: all of them, or the first limit + 1 once there are more.
std::vector<uint32_t> coloursOf(std::vector<uint32_t> pixels, size_t limit) {
    std::sort(pixels.begin(), pixels.end());
    pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
    if (pixels.size() > limit + 1)
        pixels.resize(limit + 1);
    return pixels;
}

bool solid(const BenchImage &image, BenchRect r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++)
            if (image.at(x, y) != colour)
                return false;
    return true;
}

// Continuous tone: the gradient predictor misses most pixels, but by little. Flat artwork
// (a title bar's gradient, an icon's shading) is predicted exactly and is not smooth.
bool smooth(const BenchImage &image, BenchRect r) {
    if (r.w < kSmoothMinSide || r.h < kSmoothMinSide)
        return false;
    uint64_t error = 0, missed = 0, samples = 0;
    for (int y = r.y + 1; y < r.y + r.h; y++) {
        for (int x = r.x + 1; x < r.x + r.w; x++) {
            bool miss = false;
            for (int shift = 0; shift < 24; shift += 8) {
                int left = int(image.at(x - 1, y) >> shift & 0xFF),
                    above = int(image.at(x, y - 1) >> shift & 0xFF);
                int corner = int(image.at(x - 1, y - 1) >> shift & 0xFF);
                int predicted = std::clamp(left + above - corner, 0, 255);
                int difference = std::abs(int(image.at(x, y) >> shift & 0xFF) - predicted);
                error += uint64_t(difference);
                miss = miss || difference != 0;
            }
            missed += miss;
            samples++;
        }
    }
    return missed * 2 > samples && error < uint64_t(kSmoothMaxError) * 3 * samples;
}

void putCompactPixel(Bytes &out, uint32_t p) {
    for (int i = 0; i < kCompactPixelSize; i++)
        out.push_back(uint8_t(p >> (8 * i)));
}

// Tight's compact length: 7 bits a byte, low bits first, the third byte whole.
void putCompactLength(Bytes &out, size_t length) {
    if (length > kMaxCompactLength) {
        fprintf(stderr, "bench-genstream: %zu bytes do not fit a Tight length\n", length);
        exit(1);
    }
    if (length < 128) {
        out.push_back(uint8_t(length));
    } else if (length < 16384) {
        out.push_back(uint8_t(length | 0x80));
        out.push_back(uint8_t(length >> 7));
    } else {
        out.push_back(uint8_t(length | 0x80));
        out.push_back(uint8_t(length >> 7 | 0x80));
        out.push_back(uint8_t(length >> 14));
    }
}

// The header and control byte of the next rectangle; the streams it resets start again
// before any of its data.
void startRect(Writer &w, BenchRect r, uint8_t kind, BenchTightForm form) {
    benchPutRectHeader(w.out, r, kEncodingTight);
    w.out.push_back(uint8_t(kind | w.resets));
    for (int s = 0; s < kTightStreams; s++)
        if (w.resets >> s & 1)
            w.streams[s].reset();
    if (w.resets != 0)
        w.stats.tightResets++;
    w.resets = 0;
    w.stats.tightRects[form]++;
    w.stats.pixels += uint64_t(r.w) * uint64_t(r.h);
    w.count++;
}

void putFill(Writer &w, BenchRect r, uint32_t colour) {
    startRect(w, r, kTightFill << kTightTypeShift, kTightFormFill);
    putCompactPixel(w.out, colour);
}

// Basic compression: the filter's header, then the pixel data, as it is when it is short
// and through the stream otherwise.
void putBasic(Writer &w, BenchRect r, int stream, BenchTightForm form, const Bytes &filter,
              const Bytes &data) {
    bool explicitFilter = form != kTightFormCopy;
    startRect(w, r, uint8_t(stream << kTightTypeShift | (explicitFilter ? kTightReadFilter : 0)), form);
    w.out.insert(w.out.end(), filter.begin(), filter.end());
    if (data.size() < size_t(kTightRawBelow)) {
        w.out.insert(w.out.end(), data.begin(), data.end());
        w.stats.tightUncompressed++;
        return;
    }
    Bytes compressed;
    benchDeflate(w.streams[stream], data.data(), data.size(), compressed);
    putCompactLength(w.out, compressed.size());
    w.out.insert(w.out.end(), compressed.begin(), compressed.end());
}

void putPalette(Writer &w, BenchRect r, const std::vector<uint32_t> &pixels,
                const std::vector<uint32_t> &palette) {
    Bytes filter = {kTightFilterPalette, uint8_t(palette.size() - 1)};
    for (uint32_t c : palette)
        putCompactPixel(filter, c);
    auto index = [&](uint32_t p) {
        return int(std::lower_bound(palette.begin(), palette.end(), p) - palette.begin());
    };
    Bytes data;
    if (palette.size() == 2) {
        // One bit a pixel, the leftmost in the high bit; each row starts on a fresh byte.
        for (int y = 0; y < r.h; y++) {
            for (int x = 0; x < r.w; x += 8) {
                int byte = 0;
                for (int bit = 0; bit < 8; bit++)
                    byte = byte << 1 |
                           (x + bit < r.w ? index(pixels[size_t(y) * size_t(r.w) + size_t(x + bit)]) : 0);
                data.push_back(uint8_t(byte));
            }
        }
        putBasic(w, r, kTwoColourStream, kTightFormTwoColour, filter, data);
    } else {
        for (uint32_t p : pixels)
            data.push_back(uint8_t(index(p)));
        putBasic(w, r, kPaletteStream, kTightFormPalette, filter, data);
    }
}

void putCopy(Writer &w, BenchRect r, const std::vector<uint32_t> &pixels) {
    Bytes data;
    for (uint32_t p : pixels)
        putCompactPixel(data, p);
    putBasic(w, r, kCopyStream, kTightFormCopy, {}, data);
}

// Each channel as its difference from left + above - above-left, clamped to 0..255;
// pixels outside the rectangle count as 0.
void putGradient(Writer &w, BenchRect r, const std::vector<uint32_t> &pixels) {
    Bytes data;
    auto value = [&](int x, int y, int shift) {
        return x < 0 || y < 0 ? 0 : int(pixels[size_t(y) * size_t(r.w) + size_t(x)] >> shift & 0xFF);
    };
    for (int y = 0; y < r.h; y++) {
        for (int x = 0; x < r.w; x++) {
            for (int shift = 0; shift < 24; shift += 8) {
                int predicted = std::clamp(
                    value(x - 1, y, shift) + value(x, y - 1, shift) - value(x - 1, y - 1, shift), 0, 255);
                data.push_back(uint8_t(value(x, y, shift) - predicted));
            }
        }
    }
    putBasic(w, r, kGradientStream, kTightFormGradient, {kTightFilterGradient}, data);
}

void putJpeg(Writer &w, BenchRect r) {
    if (w.compressor == nullptr && (w.compressor = tjInitCompress()) == nullptr) {
        fprintf(stderr, "bench-genstream: %s\n", tjGetErrorStr2(nullptr));
        exit(1);
    }
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // The pixel words are R G B 0 in memory, which TurboJPEG calls RGBX.
    const auto *source = reinterpret_cast<const unsigned char *>(&w.image.at(r.x, r.y));
    if (tjCompress2(w.compressor, source, r.w, w.image.width * 4, r.h, TJPF_RGBX, &jpeg, &size,
                    kJpegSubsampling, kJpegQuality, 0) != 0) {
        fprintf(stderr, "bench-genstream: %s\n", tjGetErrorStr2(w.compressor));
        exit(1);
    }
    startRect(w, r, kTightJpeg << kTightTypeShift, kTightFormJpeg);
    putCompactLength(w.out, size);
    w.out.insert(w.out.end(), jpeg, jpeg + size);
    tjFree(jpeg);
    if (w.lossy != nullptr)
        w.lossy->push_back(r);
}

// One rectangle of pixel data, by its colours: one is a fill, two a 1-bit palette, up to
// 256 a byte palette when that is smaller than the pixels; more are a JPEG image or a
// gradient when the picture is smooth, else copied.
void putPiece(Writer &w, BenchRect r) {
    std::vector<uint32_t> pixels = pixelsOf(w.image, r);
    std::vector<uint32_t> palette = coloursOf(pixels, kMaxPaletteColours);
    size_t area = pixels.size(), n = palette.size();
    if (n == 1)
        putFill(w, r, palette[0]);
    else if (n == 2 ||
             (n <= size_t(kMaxPaletteColours) && 2 + n * kCompactPixelSize + area < area * kCompactPixelSize))
        putPalette(w, r, pixels, palette);
    else if (smooth(w.image, r) && w.jpeg)
        putJpeg(w, r);
    else if (smooth(w.image, r))
        putGradient(w, r, pixels);
    else
        putCopy(w, r, pixels);
}

// Pieces of at most 2048 columns and 65536 pixels.
void putPieces(Writer &w, BenchRect r) {
    int pieceW = std::min(r.w, kMaxWidth), pieceH = std::max(1, kMaxRectArea / pieceW);
    for (int y = r.y; y < r.y + r.h; y += pieceH)
        for (int x = r.x; x < r.x + r.w; x += pieceW)
            putPiece(w, {x, y, std::min(pieceW, r.x + r.w - x), std::min(pieceH, r.y + r.h - y)});
}

// The solid area around a solid block: grown by whole blocks right, then down, then by
// single rows and columns in every direction, all inside r.
BenchRect growSolid(const BenchImage &image, BenchRect r, BenchRect s, uint32_t c) {
    int block = s.w;
    while (s.x + s.w + block <= r.x + r.w && solid(image, {s.x + s.w, s.y, block, block}, c))
        s.w += block;
    while (s.y + s.h + block <= r.y + r.h && solid(image, {s.x, s.y + s.h, s.w, block}, c))
        s.h += block;
    for (bool grew = true; grew;) {
        grew = false;
        if (s.y > r.y && solid(image, {s.x, s.y - 1, s.w, 1}, c))
            s.y--, s.h++, grew = true;
        if (s.y + s.h < r.y + r.h && solid(image, {s.x, s.y + s.h, s.w, 1}, c))
            s.h++, grew = true;
        if (s.x > r.x && solid(image, {s.x - 1, s.y, 1, s.h}, c))
            s.x--, s.w++, grew = true;
        if (s.x + s.w < r.x + r.w && solid(image, {s.x + s.w, s.y, 1, s.h}, c))
            s.w++, grew = true;
    }
    return s;
}

// The first large solid area of r goes as one fill, however wide; what lies above, beside
// and below it is searched again. Small leftovers split around their main colour this way
// are what brings pixel data under 12 bytes.
void putWithSolids(Writer &w, BenchRect r) {
    if (r.w <= 0 || r.h <= 0)
        return;
    int block = kCell, minArea = kMinSolidArea;
    if (r.w * r.h < kMinSolidArea)
        block = kSmallBlock, minArea = std::max(kMinSmallSolidArea, r.w * r.h / 2);
    for (int y = r.y; y + block <= r.y + r.h; y += block) {
        for (int x = r.x; x + block <= r.x + r.w; x += block) {
            uint32_t c = w.image.at(x, y);
            if (!solid(w.image, {x, y, block, block}, c))
                continue;
            BenchRect s = growSolid(w.image, r, {x, y, block, block}, c);
            if (s.w * s.h < minArea)
                continue;
            putWithSolids(w, {r.x, r.y, r.w, s.y - r.y});
            putWithSolids(w, {r.x, s.y, s.x - r.x, s.h});
            putFill(w, s, c);
            putWithSolids(w, {s.x + s.w, s.y, r.x + r.w - s.x - s.w, s.h});
            putWithSolids(w, {r.x, s.y + s.h, r.w, r.y + r.h - s.y - s.h});
            return;
        }
    }
    putPieces(w, r);
}

// The area's cells as rectangles of cells alike (photo-like or not): runs along each row
// of cells, merged with the run above when they span the same columns.
std::vector<std::pair<BenchRect, bool>> cutByCells(const BenchImage &image, BenchRect area) {
    struct Open {
        BenchRect r;
        bool photo;
    };
    std::vector<std::pair<BenchRect, bool>> done;
    std::vector<Open> open;
    for (int y = area.y; y < area.y + area.h; y += kCell) {
        int h = std::min(kCell, area.y + area.h - y);
        std::vector<Open> runs;
        for (int x = area.x; x < area.x + area.w; x += kCell) {
            BenchRect cell = {x, y, std::min(kCell, area.x + area.w - x), h};
            bool photo =
                cell.w == kCell && cell.h == kCell &&
                coloursOf(pixelsOf(image, cell), kPhotoCellColours).size() >= size_t(kPhotoCellColours);
            if (!runs.empty() && runs.back().photo == photo)
                runs.back().r.w += cell.w;
            else
                runs.push_back({cell, photo});
        }
        std::vector<Open> next;
        for (const Open &run : runs) {
            auto above = std::find_if(open.begin(), open.end(), [&](const Open &o) {
                return o.photo == run.photo && o.r.x == run.r.x && o.r.w == run.r.w;
            });
            if (above != open.end()) {
                above->r.h += run.r.h;
                next.push_back(*above);
                open.erase(above);
            } else {
                next.push_back(run);
            }
        }
        for (const Open &o : open)
            done.push_back({o.r, o.photo});
        open = next;
    }
    for (const Open &o : open)
        done.push_back({o.r, o.photo});
    return done;
}
}  // namespace

int benchEncodeTight(Deflater streams[4], const BenchImage &image, BenchRect area, bool jpeg, uint8_t resets,
                     Bytes &out, BenchEncodeStats &stats, std::vector<BenchRect> *lossy) {
    Writer w = {streams, image, jpeg, resets, out, stats, lossy, nullptr, 0};
    for (const auto &[r, photo] : cutByCells(image, area)) {
        if (photo)
            putPieces(w, r);
        else
            putWithSolids(w, r);
    }
    if (w.compressor != nullptr)
        tjDestroy(w.compressor);
    return w.count;
}
