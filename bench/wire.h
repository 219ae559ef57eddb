// The byte layout of ZRLE and Tight as the benchmark's encoders write it and its reference
// decoder and limit client read it. Prefixed kWire so that the names stay the benchmark's own
// beside the library's wire header.
#pragma once

#include <cstdint>

constexpr int32_t kWireEncodingTight = 7;
constexpr int32_t kWireEncodingZRLE = 16;
// JPEG quality levels 0..9 are the pseudo-encodings -32..-23.
constexpr int32_t kWireQualityLevel0 = -32;
constexpr int32_t kWireQualityLevel9 = -23;

// With depth 24 (and 32 bits per pixel, true colour, 8-bit channels, red shift 0) a ZRLE
// CPIXEL and a Tight TPIXEL are the first three bytes of the little-endian pixel: R G B.
constexpr int kWireCompactPixelSize = 3;
constexpr int kWireCompactDepth = 24;

// ZRLE: a U32 length, then that many bytes of the connection's one zlib stream, which
// inflate to 64 x 64 tiles, each a subencoding byte and its data.
constexpr int kWireZrleTileSize = 64;
constexpr uint8_t kWireZrleRaw = 0;
constexpr uint8_t kWireZrleSolid = 1;
constexpr int kWireZrleMaxPackedPalette = 16;  // subencodings 2..16: packed palette
constexpr uint8_t kWireZrlePlainRle = 128;
constexpr int kWireZrleMaxRlePalette = 127;  // subencodings 130..255: palette RLE of 2..127 colours
constexpr uint8_t kWireZrleRunFlag = 0x80;   // palette RLE: a run length follows the index

// Tight: a compression-control byte; its low four bits reset zlib streams 0..3 first.
constexpr uint8_t kWireTightResetMask = 0x0F;
constexpr uint8_t kWireTightFill = 0x80;            // high nibble 1000: one TPIXEL
constexpr uint8_t kWireTightJpeg = 0x90;            // high nibble 1001: compact length, JFIF
constexpr uint8_t kWireTightExplicitFilter = 0x40;  // basic: a filter-id byte follows
constexpr int kWireTightStreamShift = 4;            // basic: bits 5-4 name the zlib stream
constexpr int kWireTightStreams = 4;
constexpr uint8_t kWireTightFilterCopy = 0;
constexpr uint8_t kWireTightFilterPalette = 1;  // U8 count - 1, the palette, then indices
constexpr uint8_t kWireTightFilterGradient = 2;
constexpr int kWireTightMinToCompress = 12;        // pixel data below this size is sent as it is
constexpr int kWireTightMaxWidth = 2048;           // for every kind but fill
constexpr uint32_t kWireTightMaxLength = 4194303;  // a compact length's largest value
