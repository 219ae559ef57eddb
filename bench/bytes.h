// A bounds-checked walk over a message's bytes, for the bench's own clients (the limit client
// and the reference decoder), which share nothing with the library's reader on purpose. A
// read past the end gives zeros and clears ok for good.
#pragma once

#include <cstddef>
#include <cstdint>

struct BenchBytes {
    const uint8_t *data;
    size_t size, at;
    bool ok;

    size_t left() const { return size - at; }
    const uint8_t *take(size_t n) {
        if (!ok || size - at < n) {
            ok = false;
            return nullptr;
        }
        at += n;
        return data + at - n;
    }
    int u8() {
        const uint8_t *p = take(1);
        return p ? p[0] : 0;
    }
    int u16() {
        const uint8_t *p = take(2);
        return p ? p[0] << 8 | p[1] : 0;
    }
    uint32_t u32() {
        const uint8_t *p = take(4);
        return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : 0;
    }
    // A 32-bit pixel as the client asked for it: little-endian.
    uint32_t pixel() {
        const uint8_t *p = take(4);
        return p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : 0;
    }
    // A CPIXEL or TPIXEL: R G B, the pixel's fourth byte 0.
    uint32_t compact() {
        const uint8_t *p = take(3);
        return p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 : 0;
    }
    // ZRLE's run length: bytes summed while they are 255, plus one.
    int runLength() {
        int run = 1, b;
        do {
            b = u8();
            run += b;
        } while (b == 255 && ok && run < 1 << 20);
        return run;
    }
    // Tight's compact length: 7 bits in each of the first two bytes, 8 in the third.
    size_t compactLength() {
        int b = u8();
        size_t length = size_t(b & 0x7F);
        if (b & 0x80) {
            b = u8();
            length |= size_t(b & 0x7F) << 7;
            if (b & 0x80)
                length |= size_t(u8()) << 14;
        }
        return length;
    }
};
