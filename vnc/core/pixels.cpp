// The surfaces the library makes (on SDL's memory, or on a pixel store kept across sizes),
// the clipped surface copy that stands in for SDL_BlitSurface between same-format surfaces,
// the expansion of compact pixels, and the tables of packed palette indices.
#include "core/pixels.h"

#include "rfbproto.h"

#include <atomic>
#include <climits>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

// SDL 1.2 keeps the pitch in 16 bits and multiplies pitch by height in an int: refuse
// what would overflow either rather than hand SDL a wrapped size.
static bool surfaceSizeFits(int width, int height) {
    return width >= 0 && height >= 0 && width * kBytesPerPixel <= 0xFFFF &&
           int64_t(width) * kBytesPerPixel * height <= INT_MAX;
}

SDL_Surface *vncCreateSurface(const VncSession *session, int width, int height, uint32_t alphaMask) {
    if (!surfaceSizeFits(width, height))
        return nullptr;
    SDL_Surface *surface = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, session->redMask,
                                                session->greenMask, session->blueMask, alphaMask);
    if (surface != nullptr)
        SDL_SetAlpha(surface, alphaMask != 0 ? SDL_SRCALPHA : 0, 0);
    return surface;
}

SDL_Surface *vncCreateSurfaceOn(const VncSession *session, VncPixelStore *store, int width, int height) {
    if (!surfaceSizeFits(width, height))
        return nullptr;
    // SDL would clear every new surface; rectangles change size all the time and every
    // decoder writes all of its pixels, so the store is kept and only the surface header
    // is made anew. A store much larger than needed is given back, so a single
    // full-screen rectangle does not pin its memory for the rest of the session; one of a
    // common rectangle's size is not, so that rectangles of changing sizes do not make the
    // memory system map and unmap it again and again (which costs every thread of the
    // process a flush of its address translations).
    size_t needed = size_t(width) * kBytesPerPixel * size_t(height);
    if (store->pixels == nullptr || needed > store->capacity ||
        (store->capacity > kVncKeptStoreBytes && needed < store->capacity / 2)) {
        vncFreePixelStore(store);
        store->pixels = static_cast<uint8_t *>(malloc(needed + kScratchSparePixels * kBytesPerPixel));
        if (store->pixels == nullptr)
            return nullptr;
        store->capacity = needed;
    }
#if FERNVIEW_POISON_SCRATCH
    // Poison: a byte that changes with every surface made, in this and every other session,
    // so that two runs of one stream differ wherever pixels no decoder wrote are committed.
    static std::atomic<unsigned> poison{0x5A};
    memset(store->pixels, int(uint8_t(poison.fetch_add(0x3B))), needed);
#endif
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceFrom(store->pixels, width, height, 32, width * kBytesPerPixel, session->redMask,
                                 session->greenMask, session->blueMask, 0);
    if (surface != nullptr)
        SDL_SetAlpha(surface, 0, 0);
    return surface;
}

void vncFreePixelStore(VncPixelStore *store) {
    free(store->pixels);
    store->pixels = nullptr;
    store->capacity = 0;
}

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

// Each half byte's four one-bit indices as masks of whole pixels: bit 3 the first pixel.
struct HalfMasks {
    uint32_t half[16][4];  // all ones where the index is 1
};
static constexpr HalfMasks halfMasks() {
    HalfMasks masks{};
    for (int h = 0; h < 16; h++)
        for (int k = 0; k < 4; k++)
            masks.half[h][k] = h >> (3 - k) & 1 ? ~0u : 0u;
    return masks;
}
static constexpr HalfMasks kHalfMasks = halfMasks();

void vncMakeBitPixels(VncBitPixels *table, uint32_t zero, uint32_t one) {
    const VncQuad zeros = {zero, zero, zero, zero};
    const VncQuad flip = zeros ^ VncQuad { one, one, one, one };
    for (int half = 0; half < 16; half++) {
        VncQuad mask;
        memcpy(&mask, kHalfMasks.half[half], sizeof mask);
        table->half[half] = zeros ^ (flip & mask);
    }
}

void vncMakePairPixels(VncPairPixels *table, const uint32_t *palette) {
    for (int half = 0; half < 16; half++) {
        table->half[half][0] = palette[half >> 2];
        table->half[half][1] = palette[half & 3];
    }
}
