// The clipped surface copy that stands in for SDL_BlitSurface between same-format surfaces,
// and the expansion of compact pixels.
#include "core/pixels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

void vncCopySurface(SDL_Surface *src, const SDL_Rect *srcRect, SDL_Surface *dst, SDL_Rect *dstRect,
                    uint32_t keep) {
    // The clipping follows SDL_UpperBlit step by step, so the clipped rectangle handed
    // to the update union is the one SDL would have produced.
    int srcX = 0, srcY = 0, width = src->w, height = src->h;
    if (srcRect != nullptr) {
        srcX = srcRect->x;
        width = srcRect->w;
        if (srcX < 0) {
            width += srcX;
            dstRect->x = int16_t(dstRect->x - srcX);
            srcX = 0;
        }
        if (src->w - srcX < width)
            width = src->w - srcX;
        srcY = srcRect->y;
        height = srcRect->h;
        if (srcY < 0) {
            height += srcY;
            dstRect->y = int16_t(dstRect->y - srcY);
            srcY = 0;
        }
        if (src->h - srcY < height)
            height = src->h - srcY;
    }
    const SDL_Rect &clip = dst->clip_rect;
    int over = clip.x - dstRect->x;
    if (over > 0) {
        width -= over;
        dstRect->x = int16_t(dstRect->x + over);
        srcX += over;
    }
    over = dstRect->x + width - clip.x - clip.w;
    if (over > 0)
        width -= over;
    over = clip.y - dstRect->y;
    if (over > 0) {
        height -= over;
        dstRect->y = int16_t(dstRect->y + over);
        srcY += over;
    }
    over = dstRect->y + height - clip.y - clip.h;
    if (over > 0)
        height -= over;
    if (width <= 0 || height <= 0) {
        dstRect->w = dstRect->h = 0;
        return;
    }
    dstRect->w = uint16_t(width);
    dstRect->h = uint16_t(height);
    auto *to = reinterpret_cast<uint8_t *>(vncPixelAt(dst, dstRect->x, dstRect->y));
    auto *from = reinterpret_cast<const uint8_t *>(vncPixelAt(src, srcX, srcY));
    if (keep == ~0u)
        vncCopyRows(to, dst->pitch, from, src->pitch, width * 4, height);
    else
        vncCopyRowsKeeping(to, dst->pitch, from, src->pitch, width * 4, height, keep);
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time: 48 bytes in three loads, each pixel's bytes moved into a word
// of its own by one byte shuffle of 12 bytes. Every load of a block comes before its stores,
// and those end before the next block's bytes begin. Returns the pixels done.
__attribute__((target("ssse3"))) static size_t expandSixteens(uint32_t *to, const uint8_t *from,
                                                              size_t count) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    size_t done = 0;
    for (; done + 16 <= count; done += 16) {
        const uint8_t *in = from + 3 * done;
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32));
        __m128i *out = reinterpret_cast<__m128i *>(to + done);
        _mm_storeu_si128(out, _mm_shuffle_epi8(a, spread));
        _mm_storeu_si128(out + 1, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread));
        _mm_storeu_si128(out + 2, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread));
        _mm_storeu_si128(out + 3, _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread));
    }
    return done;
}
#endif

void vncExpandCompactPixels(uint32_t *to, const uint8_t *from, size_t count) {
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles)
        done = expandSixteens(to, from, count);
#endif
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        // Eight pixels from three 8-byte words, each pixel's bytes shifted out of them.
        for (; done + 8 <= count; done += 8) {
            uint64_t w[3];
            memcpy(w, from + 3 * done, sizeof w);
            const uint32_t pixels[8] = {
                uint32_t(w[0]) & 0xFFFFFF,
                uint32_t(w[0] >> 24) & 0xFFFFFF,
                uint32_t(w[0] >> 48 | w[1] << 16) & 0xFFFFFF,
                uint32_t(w[1] >> 8) & 0xFFFFFF,
                uint32_t(w[1] >> 32) & 0xFFFFFF,
                uint32_t(w[1] >> 56 | w[2] << 8) & 0xFFFFFF,
                uint32_t(w[2] >> 16) & 0xFFFFFF,
                uint32_t(w[2] >> 40),
            };
            memcpy(to + done, pixels, sizeof pixels);
        }
    }
    for (; done < count; done++)
        to[done] = vncCompactPixel<3>(from + 3 * done);
}
