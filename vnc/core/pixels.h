// The library's 32-bit surfaces and the pixel work on them, shared by the commit step, the
// decode pool and the decoders: the surfaces (on SDL's memory, or on a kept pixel store),
// fills and clipped copies written straight into their memory, with SDL's clipping rules.
#pragma once

#include "core/internal.h"
#include "io/bytes.h"

#include <cstddef>
#include <cstring>

// A 32-bit software surface with the session's colour masks and the given alpha mask,
// per-surface alpha off. Null when SDL cannot make it, or when its size would overflow
// SDL's 16-bit pitch or a 31-bit byte count.
SDL_Surface *vncCreateSurface(const VncSession *session, int width, int height, uint32_t alphaMask);

// A pixel store up to this size is kept whatever the surfaces made on it need: the size of
// 65536 pixels and more, a Tight rectangle's most in the servers' own encoders.
constexpr size_t kVncKeptStoreBytes = 1 << 20;

// Pixels a pixel store has past the end of any surface made on it, so that a decoder may
// store a few pixels at once beyond its last one.
constexpr int kScratchSparePixels = 8;

// A surface of width x height on store, whose memory is kept from surface to surface (not
// cleared: the pixels are undefined until a decoder writes them); a store much larger than
// needed is given back. The caller frees the surface made on it before. Null under the
// same size rules as vncCreateSurface, or when memory runs out.
SDL_Surface *vncCreateSurfaceOn(const VncSession *session, VncPixelStore *store, int width, int height);
// Releases a store's memory.
void vncFreePixelStore(VncPixelStore *store);

// The first three bytes of a pixel word in memory (red, green, blue), as a mask of the word.
constexpr uint32_t kVncFirstThreeBytes =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0x00FFFFFFu : 0xFFFFFF00u;

// A ZRLE CPIXEL or Tight TPIXEL as a surface pixel: at 3 bytes, the first three bytes of the
// wire's pixel word with a zero fourth (red, green, blue, 0); at 4, the whole word.
template <int size> inline uint32_t vncCompactPixel(const uint8_t *p) {
    if (size == 4)
        return getPixel(p);
    uint32_t pixel = 0;
    memcpy(&pixel, p, 3);
    return pixel;
}

// Writes count pixels from as many 3-byte compact pixels at from, each with a zero fourth
// byte, as vncCompactPixel<3> makes them. The two areas may overlap when from lies at least
// count bytes after to's first byte: pixel i then never reaches the bytes of a pixel after
// it (Tight expands its data in place so).
void vncExpandCompactPixels(uint32_t *to, const uint8_t *from, size_t count);

// Four pixels, for vector moves.
using VncQuad = uint32_t __attribute__((vector_size(16)));

// Palette indices packed into bytes, the leftmost pixel in the high bits, as Tight's two-colour
// palette and ZRLE's packed palette tiles send them: each half byte of indices to its pixels
// (four of one bit, two of two bits), made from the palette once for a rectangle or tile, so
// that a byte of indices becomes its pixels in two table loads and two stores.
struct VncBitPixels {
    VncQuad half[16];  // the four pixels of each half byte of one-bit indices
};
struct VncPairPixels {
    uint32_t half[16][2];  // the two pixels of each half byte of two-bit indices
};
// The tables of two colours (index 0, index 1) and of four (indices 0 to 3; entries of
// indices that the palette lacks are whatever palette holds there).
void vncMakeBitPixels(VncBitPixels *table, uint32_t zero, uint32_t one);
void vncMakePairPixels(VncPairPixels *table, const uint32_t *palette);

// One row of width pixels from its one-bit indices, (width + 7) / 8 bytes at bits; the unused
// low bits of the last byte are not read as pixels.
inline void vncExpandBitRow(uint32_t *to, const uint8_t *bits, int width, const VncBitPixels *table) {
    int whole = width / 8;
    for (int i = 0; i < whole; i++, to += 8) {
        memcpy(to, &table->half[bits[i] >> 4], 16);
        memcpy(to + 4, &table->half[bits[i] & 15], 16);
    }
    for (int x = 0; x < width % 8; x++)
        to[x] = table->half[(bits[whole] >> (7 - x)) & 1 ? 15 : 0][0];
}

// One row of width pixels from its two-bit indices, (width + 3) / 4 bytes at bits; the unused
// low bits of the last byte are not read as pixels. Returns nonzero when one of the row's
// indices was 3, for the caller's check: three colours have none.
inline unsigned vncExpandPairRow(uint32_t *to, const uint8_t *bits, int width, const VncPairPixels *table) {
    int whole = width / 4;
    unsigned threes = 0;  // bit 2k set where index k of a byte was 3
    for (int i = 0; i < whole; i++, to += 4) {
        unsigned b = bits[i];
        threes |= b & b >> 1;
        memcpy(to, table->half[b >> 4], 8);
        memcpy(to + 2, table->half[b & 15], 8);
    }
    for (int x = 0; x < width % 4; x++) {
        unsigned index = unsigned(bits[whole]) >> (6 - 2 * x) & 3;
        threes |= index == 3 ? 1 : 0;
        to[x] = table->half[index][1];
    }
    return threes & 0x55;
}

// Address of pixel (x, y) of a 32-bit surface.
inline uint32_t *vncPixelAt(SDL_Surface *surface, int x, int y) {
    return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(surface->pixels) + y * surface->pitch) + x;
}

// Fills width x height pixels from first, rows pitch pixels apart. The caller has clipped.
// Rows go in stores of four pixels (vector moves), the last one placed to end the row:
// it may cover pixels already filled, which costs less than a loop over the rest. Rows
// narrower than four take two overlapping pairs, or the one pixel.
inline void vncFillPixels(uint32_t *first, int pitch, int width, int height, uint32_t colour) {
    const uint32_t quad[4] = {colour, colour, colour, colour};
    if (width >= 4) {
        for (; height > 0; height--, first += pitch) {
            uint32_t *row = first;
            int left = width;
            for (; left >= 16; left -= 16, row += 16) {
                memcpy(row, quad, 16);
                memcpy(row + 4, quad, 16);
                memcpy(row + 8, quad, 16);
                memcpy(row + 12, quad, 16);
            }
            for (; left >= 4; left -= 4, row += 4)
                memcpy(row, quad, 16);
            memcpy(first + width - 4, quad, 16);
        }
    } else if (width >= 2) {
        for (; height > 0; height--, first += pitch) {
            memcpy(first, quad, 8);
            memcpy(first + width - 2, quad, 8);
        }
    } else if (width == 1) {
        for (; height > 0; height--, first += pitch)
            *first = colour;
    }
}

// Copies rows of rowBytes (a multiple of 4) between pixel memories toPitch and fromPitch
// bytes apart; the areas do not overlap and need no alignment. Blocks of one constant
// length are copied inline with vector moves: a library memcpy of a long row costs about
// one instruction per byte where it uses string instructions.
inline void vncCopyRows(uint8_t *to, int toPitch, const uint8_t *from, int fromPitch, int rowBytes,
                        int rows) {
    if (toPitch == rowBytes && fromPitch == rowBytes) {
        rowBytes *= rows;
        rows = 1;
    }
    for (; rows > 0; rows--, to += toPitch, from += fromPitch) {
        uint8_t *d = to;
        const uint8_t *s = from;
        int left = rowBytes;
        for (; left >= 64; left -= 64, d += 64, s += 64)
            memcpy(d, s, 64);
        for (; left >= 16; left -= 16, d += 16, s += 16)
            memcpy(d, s, 16);
        for (; left > 0; left -= 4, d += 4, s += 4)
            memcpy(d, s, 4);
    }
}

// vncCopyRows with every pixel word ANDed with keep on the way.
inline void vncCopyRowsKeeping(uint8_t *to, int toPitch, const uint8_t *from, int fromPitch, int rowBytes,
                               int rows, uint32_t keep) {
    using Quad = uint32_t __attribute__((vector_size(16)));
    const Quad mask = {keep, keep, keep, keep};
    for (; rows > 0; rows--, to += toPitch, from += fromPitch) {
        int done = 0;
        for (; done + 16 <= rowBytes; done += 16) {
            Quad quad;
            memcpy(&quad, from + done, 16);
            quad &= mask;
            memcpy(to + done, &quad, 16);
        }
        for (; done < rowBytes; done += 4) {
            uint32_t word;
            memcpy(&word, from + done, 4);
            word &= keep;
            memcpy(to + done, &word, 4);
        }
    }
}

// memcpy of count bytes with the bulk in inline 64-byte blocks, for the same reason.
inline void vncCopyBytes(uint8_t *to, const uint8_t *from, int count) {
    for (; count >= 64; count -= 64, to += 64, from += 64)
        memcpy(to, from, 64);
    memcpy(to, from, size_t(count));
}

// SDL_FillRect on a 32-bit surface: {x, y, width, height} taken as an SDL rectangle (x and
// y signed 16-bit) is intersected with the clip rectangle and filled.
inline void vncFillRect(SDL_Surface *surface, int16_t x, int16_t y, uint16_t width, uint16_t height,
                        uint32_t colour) {
    const SDL_Rect &clip = surface->clip_rect;
    int left = x > clip.x ? x : clip.x;
    int right = x + width < clip.x + clip.w ? x + width : clip.x + clip.w;
    int top = y > clip.y ? y : clip.y;
    int bottom = y + height < clip.y + clip.h ? y + height : clip.y + clip.h;
    if (right <= left || bottom <= top)
        return;
    vncFillPixels(vncPixelAt(surface, left, top), surface->pitch / 4, right - left, bottom - top, colour);
}

// SDL_BlitSurface between two surfaces of the same 32-bit format without source alpha or
// colour key, where the blit is a plain copy: source is the whole of src or *srcRect,
// clipped to src and then to dst's clip rectangle; *dstRect gives the position and
// receives the clipped destination (width and height 0 when nothing lands). Each pixel word
// is ANDed with keep on the way (all ones: copied as it is).
void vncCopySurface(SDL_Surface *src, const SDL_Rect *srcRect, SDL_Surface *dst, SDL_Rect *dstRect,
                    uint32_t keep);
