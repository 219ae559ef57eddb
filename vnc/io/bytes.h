// Big-endian getters and putters on byte pointers, for the 16- and 32-bit fields of the
// wire, and the getter of a pixel as it came. For every file that parses or writes wire bytes.
#pragma once

#include <cstdint>
#include <cstring>

inline uint16_t getU16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t getU32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline int32_t getS32(const uint8_t *p) { return int32_t(getU32(p)); }
inline void putU16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void putU32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A pixel value as it came on the wire, used unchanged as a surface pixel: its four bytes
// lie in the surface's memory as they came (red, green, blue, unused), and the surfaces'
// masks say where those bytes are in a word of this host.
inline uint32_t getPixel(const uint8_t *p) {
    uint32_t pixel;
    memcpy(&pixel, p, 4);
    return pixel;
}
