// Box-average scaling: the fit of a source into an area, the mapping both ways, and the
// redraw of the boxes a source change covers, fast for 4-byte pixels of byte-wide channels
// and for 2-byte pixels of three fields, and faster still for boxes of 2 x 2.
#include "scale.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The fast path sums a byte of a pixel over its box in a 16-bit lane and rounds the sum
// plus half the area there too: a box of at most this many pixels keeps that below 2^16.
constexpr int kMostBoxPixels = 256;

// Eight 16-bit lanes: four pixels as words (two a pixel), or two pixels' byte sums, one a
// lane. GCC and Clang lower them to whatever vectors the target has, or to plain words
// where it has none.
using WordVector = uint16_t __attribute__((vector_size(16)));
using SignedVector = int16_t __attribute__((vector_size(16)));
using PixelVector = uint64_t __attribute__((vector_size(16)));  // the same as two pixels
using PairVector = uint32_t __attribute__((vector_size(16)));   // the same as pairs of lanes
using ByteVector = uint8_t __attribute__((vector_size(8)));
constexpr int kGroups = 4;  // groups of 4-byte pixels summed side by side while the rows go by
constexpr int kLanes = 4;   // sums a pixel

// A pixel's byte sums lie in the order of its bytes in memory. Summed as words, a pixel's
// first word holds bytes 0 and 1 at their places on this host: the sums of the low and
// high bytes of the words are interleaved back into that order, the pixels of one half.
WordVector interleave(WordVector low, WordVector high, bool second) {
    constexpr bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const WordVector first = little ? low : high, other = little ? high : low;
    if (second)
        return __builtin_shufflevector(first, other, 4, 12, 5, 13, 6, 14, 7, 15);
    return __builtin_shufflevector(first, other, 0, 8, 1, 9, 2, 10, 3, 11);
}

// The high 16 bits of each lane's 32-bit product.
WordVector multiplyHigh(WordVector a, WordVector b) {
#if defined(__SSE2__)
    return WordVector(_mm_mulhi_epu16(__m128i(a), __m128i(b)));
#else
    using WideVector = uint32_t __attribute__((vector_size(32)));
    return __builtin_convertvector(
        (__builtin_convertvector(a, WideVector) * __builtin_convertvector(b, WideVector)) >> 16, WordVector);
#endif
}

// Two pixels' sums made running: the first stays, the second gets the first added, and
// both get carry added; carry becomes the second. Lanes wrap at 2^16, which leaves every
// difference of two running sums exact while the sum it stands for stays below 2^16.
WordVector runOn(WordVector pair, WordVector *carry) {
    const PixelVector pixels = PixelVector(pair), none = {};
    pair += WordVector(__builtin_shufflevector(none, pixels, 0, 2)) + *carry;
    const PixelVector running = PixelVector(pair);
    *carry = WordVector(__builtin_shufflevector(running, running, 1, 1));
    return pair;
}

// The three fields of a 2-byte pixel, red, green and blue: where each lies and its mask once
// shifted down. Their sums take the first three lanes of a pixel, the fourth stays 0.
struct Fields {
    int shifts[3];
    uint16_t masks[3];
};

// Four-byte pixels, groups of four: the running sums of Groups * 4 columns from column x on
// (see sumColumns), which x then passes; the rows run from base (at column 0) to end.
template <int Groups>
void sumByteGroups(const uint8_t *base, const uint8_t *end, int pitch, int *x, WordVector *carry,
                   uint16_t *run) {
    // The words' sums and their high bytes' sums: the low bytes' sums are the difference.
    WordVector total[Groups] = {}, high[Groups] = {};
    for (const uint8_t *p = base + *x * 4, *last = end + *x * 4; p != last; p += pitch) {
#pragma GCC unroll 4
        for (int g = 0; g < Groups; g++) {
            WordVector words;
            memcpy(&words, p + g * sizeof words, sizeof words);
            total[g] += words;
            high[g] += words >> 8;
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < Groups; g++) {
        const WordVector low = total[g] - (high[g] << 8);
        const WordVector pairs[2] = {runOn(interleave(low, high[g], false), carry),
                                     runOn(interleave(low, high[g], true), carry)};
        memcpy(run + kLanes * (*x + 1), pairs, sizeof pairs);
        *x += 4;
    }
}

// Two-byte pixels, groups of eight, the same way: each field summed in a plane of its own,
// then the planes dealt out into each pixel's lanes.
template <int Groups>
void sumFieldGroups(const uint8_t *base, const uint8_t *end, int pitch, const Fields &fields, int *x,
                    WordVector *carry, uint16_t *run) {
    WordVector planes[Groups][3] = {};
    for (const uint8_t *p = base + *x * 2, *last = end + *x * 2; p != last; p += pitch) {
#pragma GCC unroll 2
        for (int g = 0; g < Groups; g++) {
            WordVector pixels;
            memcpy(&pixels, p + g * sizeof pixels, sizeof pixels);
#pragma GCC unroll 3
            for (int c = 0; c < 3; c++)
                planes[g][c] += pixels >> fields.shifts[c] & fields.masks[c];
        }
    }
    const WordVector none = {};
#pragma GCC unroll 2
    for (int g = 0; g < Groups; g++) {
        const WordVector *plane = planes[g];
        // Red and green of pixels 0 to 3, and 4 to 7, side by side; blue beside a 0 the same way.
        const WordVector redGreen[2] = {
            __builtin_shufflevector(plane[0], plane[1], 0, 8, 1, 9, 2, 10, 3, 11),
            __builtin_shufflevector(plane[0], plane[1], 4, 12, 5, 13, 6, 14, 7, 15)};
        const WordVector blue[2] = {__builtin_shufflevector(plane[2], none, 0, 8, 1, 9, 2, 10, 3, 11),
                                    __builtin_shufflevector(plane[2], none, 4, 12, 5, 13, 6, 14, 7, 15)};
        for (int half = 0; half < 2; half++) {
            const PairVector first = PairVector(redGreen[half]), second = PairVector(blue[half]);
            const WordVector pairs[2] = {
                runOn(WordVector(__builtin_shufflevector(first, second, 0, 4, 1, 5)), carry),
                runOn(WordVector(__builtin_shufflevector(first, second, 2, 6, 3, 7)), carry)};
            memcpy(run + kLanes * (*x + 1), pairs, sizeof pairs);
            *x += 4;
        }
    }
}

// The running column sums of rows [top, bottom), from source column left on, for count
// columns: run[4 * (x + 1) + k] is the sum of lane k of the pixels in those rows and in the
// columns from left to left + x; run[0..3] is 0. A 4-byte pixel's lanes are its bytes, a
// 2-byte pixel's its fields.
template <int Bytes>
void sumColumns(const SDL_Surface *source, int left, int count, int top, int bottom, const Fields &fields,
                uint16_t *run) {
    const int pitch = source->pitch;
    const uint8_t *base = static_cast<const uint8_t *>(source->pixels) + top * pitch + left * Bytes;
    const uint8_t *const end = base + (bottom - top) * pitch;
    memset(run, 0, kLanes * sizeof *run);
    WordVector carry = {};
    int x = 0;
    if (Bytes == 4) {
        while (x + kGroups * 4 <= count)
            sumByteGroups<kGroups>(base, end, pitch, &x, &carry, run);
        while (x + 4 <= count)
            sumByteGroups<1>(base, end, pitch, &x, &carry, run);
    } else {
        while (x + 2 * 8 <= count)
            sumFieldGroups<2>(base, end, pitch, fields, &x, &carry, run);
        while (x + 8 <= count)
            sumFieldGroups<1>(base, end, pitch, fields, &x, &carry, run);
    }
    for (; x < count; x++) {
        uint16_t *lanes = run + kLanes * (x + 1);
        memcpy(lanes, lanes - kLanes, kLanes * sizeof *lanes);
        for (const uint8_t *p = base + x * Bytes, *last = end + x * Bytes; p != last; p += pitch) {
            if (Bytes == 4) {
                for (int k = 0; k < kLanes; k++)
                    lanes[k] = uint16_t(lanes[k] + p[k]);
            } else {
                uint16_t pixel;
                memcpy(&pixel, p, sizeof pixel);
                for (int c = 0; c < 3; c++)
                    lanes[c] = uint16_t(lanes[c] + (pixel >> fields.shifts[c] & fields.masks[c]));
            }
        }
    }
}

// Two boxes' averages from the running sums at their edges, exactly (sum + area / 2) /
// area: an estimate from the inverse, at most one too small, then corrected.
ByteVector averagePair(const uint16_t *run, int from, int middle, int to, const uint16_t *areas,
                       const uint16_t *inverses) {
    uint64_t edges[4];
    memcpy(&edges[0], run + kLanes * from, 8);
    memcpy(&edges[1], run + kLanes * middle, 8);
    memcpy(&edges[2], run + kLanes * middle, 8);
    memcpy(&edges[3], run + kLanes * to, 8);
    PixelVector starts = {edges[0], edges[1]}, ends = {edges[2], edges[3]};
    const WordVector sums = WordVector(ends) - WordVector(starts);
    WordVector area, inverse;
    memcpy(&area, areas, sizeof area);
    memcpy(&inverse, inverses, sizeof inverse);
    const WordVector rounded = sums + (area >> 1);
    WordVector quotient = multiplyHigh(rounded, inverse);
    const WordVector rest = rounded - quotient * area;
    // Lanes stay below 2^15 here, so the signed comparison holds: -1 where rest < area.
    quotient += 1 + WordVector(SignedVector(area) > SignedVector(rest));
    return __builtin_convertvector(quotient, ByteVector);
}

// Stores two boxes' averages as pixels: 4-byte pixels as they are, 2-byte ones built from
// their fields. count is 1 or 2.
template <int Bytes> void storeAverages(uint8_t *out, ByteVector averages, int count, const Fields &fields) {
    if (Bytes == 4) {
        memcpy(out, &averages, 4 * size_t(count));
        return;
    }
    for (int i = 0; i < count; i++) {
        auto pixel = uint16_t(averages[4 * i] << fields.shifts[0] | averages[4 * i + 1] << fields.shifts[1] |
                              averages[4 * i + 2] << fields.shifts[2]);
        memcpy(out + 2 * i, &pixel, sizeof pixel);
    }
}

// One row of boxes: picture columns [first, last) of picture row `row`.
template <int Bytes>
void scaleRowFast(ScaleFit *fit, const SDL_Surface *source, SDL_Surface *target, const Fields &fields,
                  int row, int first, int last) {
    const int top = fit->rowStart[size_t(row)], bottom = fit->rowStart[size_t(row) + 1];
    const int *columns = fit->columnStart.data();
    const int left = columns[first];
    uint16_t *run = fit->runningSums.data();
    sumColumns<Bytes>(source, left, columns[last] - left, top, bottom, fields, run);
    const int tall = bottom - top > fit->sourceHeight / fit->picture.h;
    const uint16_t *areas = fit->areas[tall].data(), *inverses = fit->inverses[tall].data();
    uint8_t *out = static_cast<uint8_t *>(target->pixels) + (fit->picture.y + row) * target->pitch +
                   (fit->picture.x + first) * Bytes;
    int i = first;
    for (; i + 2 <= last; i += 2, out += 2 * Bytes)
        storeAverages<Bytes>(out,
                             averagePair(run, columns[i] - left, columns[i + 1] - left, columns[i + 2] - left,
                                         areas + kLanes * i, inverses + kLanes * i),
                             2, fields);
    if (i < last) {
        // The last box alone: paired with itself.
        const uint16_t area[8] = {areas[kLanes * i], areas[kLanes * i], areas[kLanes * i], areas[kLanes * i]};
        const uint16_t inverse[8] = {inverses[kLanes * i], inverses[kLanes * i], inverses[kLanes * i],
                                     inverses[kLanes * i]};
        storeAverages<Bytes>(
            out,
            averagePair(run, columns[i] - left, columns[i + 1] - left, columns[i + 1] - left, area, inverse),
            1, fields);
    }
}

// Boxes of exactly 2 x 2, as a half-size picture has them: each average is (sum + 2) / 4, the
// same as the general path's.
using ByteLanes = uint8_t __attribute__((vector_size(16)));
using PixelLanes = uint32_t __attribute__((vector_size(16)));

// (a + b + 1) / 2 in each byte.
ByteLanes averageUp(ByteLanes a, ByteLanes b) {
#if defined(__SSE2__)
    return ByteLanes(_mm_avg_epu8(__m128i(a), __m128i(b)));
#else
    return (a | b) - ((a ^ b) >> 1);
#endif
}

// Four boxes of 4-byte pixels, from eight pixels of the box row's top row and eight of its
// bottom row, byte by byte: two averages rounded up, each a box column's, and the average of
// those, less the 1 that the roundings up added where (a + b + c + d + 2) / 4 lies below it.
// That is where the two columns' averages differ in their lowest bit and either column's
// two pixels do, which makes the sum of the four odd or two above a multiple of four.
ByteLanes averageHalvesOfBytes(const uint8_t *top, const uint8_t *bottom) {
    ByteLanes upper[2], lower[2];
    memcpy(upper, top, sizeof upper);
    memcpy(lower, bottom, sizeof lower);
    const PixelLanes columns[2] = {PixelLanes(averageUp(upper[0], lower[0])),
                                   PixelLanes(averageUp(upper[1], lower[1]))};
    const PixelLanes differ[2] = {PixelLanes(upper[0] ^ lower[0]), PixelLanes(upper[1] ^ lower[1])};
    // A box's two columns are neighbouring pixels: the even ones and the odd ones apart.
    const ByteLanes left = ByteLanes(__builtin_shufflevector(columns[0], columns[1], 0, 2, 4, 6));
    const ByteLanes right = ByteLanes(__builtin_shufflevector(columns[0], columns[1], 1, 3, 5, 7));
    const ByteLanes either = ByteLanes(__builtin_shufflevector(differ[0], differ[1], 0, 2, 4, 6) |
                                       __builtin_shufflevector(differ[0], differ[1], 1, 3, 5, 7));
    return averageUp(left, right) - (either & (left ^ right) & 1);
}

// 2-byte pixels summed four at a time in 32-bit lanes: a pixel stands in both halves of a
// lane, and mask keeps its middle field from the upper copy (upper, those bits) and the other
// two from the lower, which leaves at least two clear bits above each field for the sum's
// carries; half is 2 at each kept field. fits is false for fields too close for that.
struct Spread {
    uint32_t mask;
    uint32_t upper;
    uint32_t half;
    bool fits;
};

Spread spreadOf(const Fields &fields) {
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return fields.shifts[a] < fields.shifts[b]; });
    const int low = order[0], middle = order[1], high = order[2];
    auto top = [&](int c) { return fields.shifts[c] + 32 - __builtin_clz(uint32_t(fields.masks[c])); };
    const int shifts[3] = {fields.shifts[low], 16 + fields.shifts[middle], fields.shifts[high]};
    const int tops[3] = {top(low), 16 + top(middle), top(high)};
    Spread spread = {0, 0, 0, true};
    for (int k = 0; k < 3; k++) {
        spread.mask |= uint32_t(fields.masks[order[k]]) << shifts[k];
        spread.half |= 2u << shifts[k];
    }
    spread.upper = uint32_t(fields.masks[middle]) << shifts[1];
    // Above the low field the high one, above the high field the middle one's upper copy.
    spread.fits = tops[0] + 2 <= shifts[2] && tops[2] + 2 <= shifts[1] && tops[1] + 2 <= 32;
    return spread;
}

// The two pixels of each lane, spread and summed: of the one in the lower half, its fields in
// the lower half where they are and its middle field copied up; of the one in the upper half,
// its middle field where it is and the others copied down.
PixelLanes spreadSum(PixelLanes pair, const Spread &spread) {
    const uint32_t lower = spread.mask & ~spread.upper;
    return (pair & spread.mask) + (pair << 16 & spread.upper) + (pair >> 16 & lower);
}

// Eight boxes of 2-byte pixels, from sixteen pixels of the top row and sixteen of the bottom,
// each box's two columns one lane: the even boxes' lanes apart from the odd ones', so that
// their averages come together in memory order.
PixelLanes averageHalvesOfFields(const uint8_t *top, const uint8_t *bottom, const Spread &spread) {
    PixelLanes upper[2], lower[2];
    memcpy(upper, top, sizeof upper);
    memcpy(lower, bottom, sizeof lower);
    PixelLanes averages[2];
    for (int odd = 0; odd < 2; odd++) {
        const PixelLanes sums = spreadSum(odd ? __builtin_shufflevector(upper[0], upper[1], 1, 3, 5, 7)
                                              : __builtin_shufflevector(upper[0], upper[1], 0, 2, 4, 6),
                                          spread) +
                                spreadSum(odd ? __builtin_shufflevector(lower[0], lower[1], 1, 3, 5, 7)
                                              : __builtin_shufflevector(lower[0], lower[1], 0, 2, 4, 6),
                                          spread);
        const PixelLanes fields = (sums + spread.half) >> 2 & spread.mask;
        averages[odd] = (fields | fields >> 16) & 0xFFFF;
    }
    constexpr bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    return little ? averages[0] | averages[1] << 16 : averages[0] << 16 | averages[1];
}

// One row of 2 x 2 boxes: picture columns [first, last) of picture row `row`. A row of fewer
// boxes than one step makes is averaged box by box; in a longer one the last step ends at its
// end, going over some of the boxes the step before made (to the same values).
template <int Bytes>
void scaleRowHalves(const ScaleFit *fit, const SDL_Surface *source, SDL_Surface *target, const Fields &fields,
                    const Spread &spread, int row, int first, int last) {
    const uint8_t *top =
        static_cast<const uint8_t *>(source->pixels) + 2 * row * source->pitch + 2 * first * Bytes;
    const uint8_t *bottom = top + source->pitch;
    uint8_t *out = static_cast<uint8_t *>(target->pixels) + (fit->picture.y + row) * target->pitch +
                   (fit->picture.x + first) * Bytes;
    constexpr int kBoxes = Bytes == 4 ? 4 : 8;  // boxes one step makes
    const int count = last - first;
    auto step = [&](int i) {
        const uint8_t *from = top + 2 * i * Bytes, *under = bottom + 2 * i * Bytes;
        const PixelLanes averages = Bytes == 4 ? PixelLanes(averageHalvesOfBytes(from, under))
                                               : averageHalvesOfFields(from, under, spread);
        memcpy(out + i * Bytes, &averages, sizeof averages);
    };
    if (count >= kBoxes) {
        int i = 0;
        for (; i + kBoxes <= count; i += kBoxes)
            step(i);
        if (i < count)
            step(count - kBoxes);
        return;
    }
    for (int i = 0; i < count; i++, top += 2 * Bytes, bottom += 2 * Bytes, out += Bytes) {
        const uint8_t *p[4] = {top, top + Bytes, bottom, bottom + Bytes};
        if (Bytes == 4) {
            for (int k = 0; k < 4; k++)
                out[k] = uint8_t((p[0][k] + p[1][k] + p[2][k] + p[3][k] + 2) >> 2);
            continue;
        }
        uint16_t value[4], pixel = 0;
        for (int n = 0; n < 4; n++)
            memcpy(&value[n], p[n], sizeof value[n]);
        for (int c = 0; c < 3; c++) {
            int sum = 0;
            for (uint16_t v : value)
                sum += v >> fields.shifts[c] & fields.masks[c];
            pixel = uint16_t(pixel | ((sum + 2) >> 2) << fields.shifts[c]);
        }
        memcpy(out, &pixel, sizeof pixel);
    }
}

// The picture column whose box holds source column x: the largest i with
// floor(i * W / w) <= x. It carries on at the same rate past the source's right edge.
int scaledIndex(int x, int scaled, int source) {
    return int((int64_t(x + 1) * scaled + source - 1) / source) - 1;
}

bool byteWide(uint32_t mask) {
    return mask == 0xFFu || mask == 0xFF00u || mask == 0xFF0000u || mask == 0xFF000000u;
}

uint32_t readPixel(const uint8_t *p, int bytes) {
    switch (bytes) {
    case 1:
        return p[0];
    case 2: {
        uint16_t value;
        memcpy(&value, p, sizeof value);
        return value;
    }
    case 3:
        // SDL keeps 3-byte pixels in the host's byte order, as a word's low three bytes.
        return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? uint32_t(p[0] | p[1] << 8 | p[2] << 16)
                                                         : uint32_t(p[0] << 16 | p[1] << 8 | p[2]);
    default: {
        uint32_t value;
        memcpy(&value, p, sizeof value);
        return value;
    }
    }
}

void writePixel(uint8_t *p, int bytes, uint32_t value) {
    switch (bytes) {
    case 1:
        p[0] = uint8_t(value);
        break;
    case 2: {
        auto word = uint16_t(value);
        memcpy(p, &word, sizeof word);
        break;
    }
    case 3:
        if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            p[0] = uint8_t(value);
            p[1] = uint8_t(value >> 8);
            p[2] = uint8_t(value >> 16);
        } else {
            p[0] = uint8_t(value >> 16);
            p[1] = uint8_t(value >> 8);
            p[2] = uint8_t(value);
        }
        break;
    default:
        memcpy(p, &value, sizeof value);
        break;
    }
}

// One row of boxes in any other format: each channel's field is averaged as it is stored.
// A palette has no fields to average; the box's first pixel stands for it.
void scaleRowAny(const ScaleFit *fit, const SDL_Surface *source, SDL_Surface *target, int row, int first,
                 int last) {
    const SDL_PixelFormat *format = source->format;
    const int bytes = format->BytesPerPixel;
    const uint32_t masks[] = {format->Rmask, format->Gmask, format->Bmask, format->Amask};
    const int shifts[] = {format->Rshift, format->Gshift, format->Bshift, format->Ashift};
    const bool palette = (format->Rmask | format->Gmask | format->Bmask) == 0;
    const int top = fit->rowStart[size_t(row)], bottom = fit->rowStart[size_t(row) + 1];
    const auto *pixels = static_cast<const uint8_t *>(source->pixels);
    uint8_t *out = static_cast<uint8_t *>(target->pixels) + (fit->picture.y + row) * target->pitch +
                   (fit->picture.x + first) * bytes;
    for (int i = first; i < last; i++, out += bytes) {
        const int from = fit->columnStart[size_t(i)], to = fit->columnStart[size_t(i) + 1];
        if (palette) {
            writePixel(out, bytes, readPixel(pixels + top * source->pitch + from * bytes, bytes));
            continue;
        }
        uint64_t sums[4] = {};
        for (int y = top; y < bottom; y++)
            for (int x = from; x < to; x++) {
                uint32_t value = readPixel(pixels + y * source->pitch + x * bytes, bytes);
                for (int k = 0; k < 4; k++)
                    sums[k] += (value & masks[k]) >> shifts[k];
            }
        const uint64_t area = uint64_t(to - from) * uint64_t(bottom - top);
        uint32_t value = 0;
        for (int k = 0; k < 4; k++)
            value |= uint32_t((sums[k] + area / 2) / area << shifts[k]) & masks[k];
        writePixel(out, bytes, value);
    }
}

}  // namespace

void fitScale(ScaleFit *fit, int width, int height, int areaWidth, int areaHeight) {
    int w = width, h = height;
    if (width > areaWidth || height > areaHeight) {
        // The side that meets the area's edge first is scaled to it; the other keeps the aspect.
        if (int64_t(width) * areaHeight >= int64_t(height) * areaWidth) {
            w = areaWidth;
            h = std::max(1, int(int64_t(height) * areaWidth / width));
        } else {
            h = areaHeight;
            w = std::max(1, int(int64_t(width) * areaHeight / height));
        }
    }
    fit->sourceWidth = width;
    fit->sourceHeight = height;
    fit->picture = SDL_Rect{Sint16((areaWidth - w) / 2), Sint16((areaHeight - h) / 2), Uint16(w), Uint16(h)};
    fit->columnStart.resize(size_t(w) + 1);
    for (int i = 0; i <= w; i++)
        fit->columnStart[size_t(i)] = int(int64_t(i) * width / w);
    fit->rowStart.resize(size_t(h) + 1);
    for (int j = 0; j <= h; j++)
        fit->rowStart[size_t(j)] = int(int64_t(j) * height / h);
    const int64_t widest = (width + w - 1) / w, tallest = (height + h - 1) / h;
    fit->smallBoxes = widest * tallest <= kMostBoxPixels;
    for (int tall = 0; tall < 2; tall++) {
        fit->areas[tall].clear();
        fit->inverses[tall].clear();
        if (!fit->smallBoxes)
            continue;
        const int rows = height / h + tall;
        for (int i = 0; i < w; i++) {
            const auto area =
                uint16_t((fit->columnStart[size_t(i) + 1] - fit->columnStart[size_t(i)]) * rows);
            fit->areas[tall].insert(fit->areas[tall].end(), 4, area);
            fit->inverses[tall].insert(fit->inverses[tall].end(), 4, uint16_t(65535 / area));
        }
    }
    fit->runningSums.assign(kLanes * (size_t(width) + 1), 0);
}

SDL_Rect scaledRect(const ScaleFit *fit, const SDL_Rect *rect) {
    if (rect->w == 0 || rect->h == 0)
        return SDL_Rect{fit->picture.x, fit->picture.y, 0, 0};
    const int w = fit->picture.w, h = fit->picture.h;
    const int left = scaledIndex(rect->x, w, fit->sourceWidth);
    const int top = scaledIndex(rect->y, h, fit->sourceHeight);
    const int right = scaledIndex(rect->x + rect->w - 1, w, fit->sourceWidth);
    const int bottom = scaledIndex(rect->y + rect->h - 1, h, fit->sourceHeight);
    return SDL_Rect{Sint16(fit->picture.x + left), Sint16(fit->picture.y + top), Uint16(right - left + 1),
                    Uint16(bottom - top + 1)};
}

void unscalePoint(const ScaleFit *fit, int px, int py, int *x, int *y) {
    const SDL_Rect &p = fit->picture;
    px = std::min(std::max(px, int(p.x)), p.x + p.w - 1);
    py = std::min(std::max(py, int(p.y)), p.y + p.h - 1);
    *x = int(int64_t(px - p.x) * fit->sourceWidth / p.w);
    *y = int(int64_t(py - p.y) * fit->sourceHeight / p.h);
}

void scaleRect(ScaleFit *fit, const SDL_Surface *source, SDL_Surface *target, const SDL_Rect *rect) {
    const int left = std::max(0, int(rect->x)), top = std::max(0, int(rect->y));
    const int right = std::min(fit->sourceWidth, rect->x + rect->w);
    const int bottom = std::min(fit->sourceHeight, rect->y + rect->h);
    if (right <= left || bottom <= top)
        return;
    const SDL_Rect clipped = {Sint16(left), Sint16(top), Uint16(right - left), Uint16(bottom - top)};
    const SDL_Rect boxes = scaledRect(fit, &clipped);
    const int first = boxes.x - fit->picture.x, last = first + boxes.w;
    const int firstRow = boxes.y - fit->picture.y, lastRow = firstRow + boxes.h;
    const SDL_PixelFormat *format = source->format;
    const bool bytes = fit->smallBoxes && format->BytesPerPixel == 4 && byteWide(format->Rmask) &&
                       byteWide(format->Gmask) && byteWide(format->Bmask);
    const Fields fields = {{format->Rshift, format->Gshift, format->Bshift},
                           {uint16_t(format->Rmask >> format->Rshift),
                            uint16_t(format->Gmask >> format->Gshift),
                            uint16_t(format->Bmask >> format->Bshift)}};
    bool packed = fit->smallBoxes && format->BytesPerPixel == 2;
    for (uint16_t mask : fields.masks)
        packed = packed && mask != 0 && mask <= 0xFF;
    const bool halves = fit->sourceWidth == 2 * fit->picture.w && fit->sourceHeight == 2 * fit->picture.h;
    const Spread spread = packed ? spreadOf(fields) : Spread{0, 0, 0, false};
    for (int row = firstRow; row < lastRow; row++) {
        if (bytes && halves)
            scaleRowHalves<4>(fit, source, target, fields, spread, row, first, last);
        else if (packed && halves && spread.fits)
            scaleRowHalves<2>(fit, source, target, fields, spread, row, first, last);
        else if (bytes)
            scaleRowFast<4>(fit, source, target, fields, row, first, last);
        else if (packed)
            scaleRowFast<2>(fit, source, target, fields, row, first, last);
        else
            scaleRowAny(fit, source, target, row, first, last);
    }
}
