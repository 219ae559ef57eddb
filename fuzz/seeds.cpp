// Writes the seed corpora of the fuzz targets from the scripted server's byte fixtures:
// fuzz_seeds DIR writes DIR/message/* and DIR/handshake/*.
#include "scripted_server.h"
#include "zstream.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <string>

// Width and height ahead of the message target's server bytes.
static Bytes sized(uint16_t width, uint16_t height, const Bytes &stream) {
    // The server's own bytes start at offset 4. A message seed built without this helper would
    // lose the first four bytes of its stream to the framebuffer size.
    return Builder().u16(width).u16(height).append(stream).bytes;
}

// ServerInit alone: what follows the 18 bytes of version, type list and SecurityResult.
static Bytes serverInit(uint16_t width, uint16_t height) {
    // The 18 bytes are 12 of version text, 2 of a one-entry type list and 4 of SecurityResult.
    // Seeds that write a different opening append only this tail, so the offset has to follow any
    // change in what serverHandshake puts ahead of ServerInit.
    Bytes all = serverHandshake(width, height);
    return Bytes(all.begin() + 18, all.end());
}

// A FramebufferUpdate header: type 0, a padding byte and the rectangle count. The count is the
// caller's promise and is not compared here with what gets joined behind it: zrleRects goes with
// 2, tightRects with 6.
static Bytes update(int rectangles) { return Builder().u8(0).u8(0).u16(uint16_t(rectangles)).bytes; }

// clang-format off
static Bytes rawRect() {
    // Raw data carries no length. The reader derives it from the header, here 3 x 2 pixels of 4
    // bytes, 24 in all, so the pixels written must match the size or the next rectangle starts at
    // the wrong byte.
    return Builder().rect(1, 2, 3, 2, 0)
        .pixel(0x0000FF).pixel(0x00FF00).pixel(0xFF0000)
        .pixel(0x000000).pixel(0xFFFFFF).pixel(0x808080).bytes;
}
// The two trailing numbers are the source corner. Copying 8 x 4 from 0,0 to 10,5 keeps source and
// destination apart, so overlapping copies are not covered by this seed.
static Bytes copyRect() { return Builder().rect(10, 5, 8, 4, 1).u16(0).u16(0).bytes; }
static Bytes rreRect() {
    // Subrectangle positions are relative to the rectangle. The second one starts at 18,8 inside
    // 20 x 10, so only 2 x 2 of its 10 x 10 pixels lie within; on a 40 x 20 framebuffer it would
    // also end at row 4 + 8 + 10 = 22, below the last row.
    return Builder().rect(4, 4, 20, 10, 2)
        .u32(2).pixel(0x112233)                              // subrectangles, background
        .pixel(0xFF0000).u16(1).u16(1).u16(5).u16(3)         // x 1, y 1, 5 x 3
        .pixel(0x00FF00).u16(18).u16(8).u16(10).u16(10)      // reaches past the edge
        .bytes;
}
static Bytes correRect() {
    // Same layout as RRE, but subrectangle positions and sizes take one byte instead of two. The
    // second one spans 12 to 20 in both directions and so overshoots the 16 x 16 rectangle by 4.
    return Builder().rect(0, 0, 16, 16, 4)
        .u32(2).pixel(0x445566)
        .pixel(0x0000FF).u8(2).u8(3).u8(4).u8(5)
        .pixel(0xFFFF00).u8(12).u8(12).u8(8).u8(8)
        .bytes;
}
// 24 x 17: tiles 16x16 and 8x16 in the first row, 16x1 and 8x1 in the second.
static Bytes hextileRect() {
    // In the subrectangle bytes the high nibble holds x or width - 1, the low nibble y or height -
    // 1: 0x00 0x30 is 4 x 1 at 0,0. 0x51 means row 1, just below a tile that is one row high. The
    // last tile sets neither background nor foreground and relies on the background 0x202020
    // carried over from the tile before it; its second subrectangle, 0x40 0x30, covers columns 4
    // to 7 and ends exactly at the tile's edge.
    return Builder().rect(0, 0, 24, 17, 5)
        .u8(1).fill(16 * 16 * 4, 0x40)                       // raw 16 x 16
        .u8(1).fill(8 * 16 * 4, 0x80)                        // raw edge tile 8 x 16
        .u8(2 | 4 | 8).pixel(0x202020).pixel(0xE0E0E0)      // background, foreground
        .u8(2).u8(0x00).u8(0x30).u8(0x51).u8(0x00)          // two plain subrectangles
        .u8(8 | 16).u8(2)                                    // two coloured subrectangles
        .pixel(0xFF00FF).u8(0x00).u8(0x10)
        .pixel(0x00FFFF).u8(0x40).u8(0x30)
        .bytes;
}
static Bytes cursorRect() {
    Builder b;
    b.rect(3, 4, 9, 2, -239);                                // hotspot 3,4; 9 x 2
    // 18 is 9 x 2 pixels. The factor makes a grey ramp that ends at white, since 17 * 0x0F is
    // 0xFF.
    for (int i = 0; i < 18; i++)
        b.pixel(uint32_t(i) * 0x0F0F0F);
    // Nine columns need a second mask byte per row, of which only the top bit counts. Row 0 shows
    // columns 0, 2 and 8, row 1 shows columns 0 to 7.
    b.u8(0xA0).u8(0x80).u8(0xFF).u8(0x00);                   // mask rows of 2 bytes
    return b.bytes;
}
// clang-format on

// ZRLE on one stream, with CPIXELs of pixelBytes (3 at depth 24, 4 at depth 32, as the
// message target's width's top bit asks): a rectangle of every tile kind, 70 x 66 so that
// its edge tiles are short, then one that refers back to it.
static Bytes zrleRects(Deflater &stream, int pixelBytes = 3) {
    auto cpixel = [pixelBytes](Builder &b, uint8_t r, uint8_t g, uint8_t blue) -> Builder & {
        b.u8(r).u8(g).u8(blue);
        return pixelBytes == 4 ? b.u8(0) : b;
    };
    Builder tiles;
    tiles.u8(0);  // raw 64 x 64
    for (int i = 0; i < 64 * 64; i++)
        cpixel(tiles, uint8_t(i), uint8_t(i >> 4), 0x40);
    cpixel(tiles.u8(1), 0xFF, 0, 0);  // solid 6 x 64
    tiles.u8(3);                      // packed, 3 colours, 64 x 2
    for (int colour = 0; colour < 3; colour++)
        cpixel(tiles, 0x7F, 0x7F, 0x7F);
    for (int row = 0; row < 2; row++)
        tiles.fill(16, 0x18);  // indices 0 1 2 0
    tiles.u8(130);             // palette RLE: one run of 12
    cpixel(tiles, 0x20, 0x20, 0x20);
    cpixel(tiles, 0x20, 0x20, 0x20).u8(0x81).u8(11);
    Bytes first = stream.compress(tiles.bytes);
    Builder rle;
    cpixel(rle.u8(128), 9, 8, 7).u8(15);  // plain RLE 4 x 4: one run of 16
    Bytes second = stream.compress(rle.bytes);
    return Builder()
        .rect(0, 0, 70, 66, 16)
        .u32(uint32_t(first.size()))
        .append(first)
        .rect(2, 2, 4, 4, 16)
        .u32(uint32_t(second.size()))
        .append(second)
        .bytes;
}

// Tight's length format: 7 bits per byte, lowest first, with the top bit saying that another byte
// follows. 127 is 0x7F, and 10000 is 0x90 0x4E because 10000 = 78 * 128 + 16.
static Builder &compactLength(Builder &b, size_t n) {
    if (n < 128)
        return b.u8(uint8_t(n));
    if (n < 16384)
        return b.u8(uint8_t(0x80 | (n & 0x7F))).u8(uint8_t(n >> 7));
    // The third byte has no continuation bit and holds 8 bits, so the format ends at 22 bits,
    // 4194303. 20000 becomes 0xA0 0x9C 0x01.
    return b.u8(uint8_t(0x80 | (n & 0x7F))).u8(uint8_t(0x80 | ((n >> 7) & 0x7F))).u8(uint8_t(n >> 14));
}

// Tight (3-byte TPIXELs): a fill, raw copy data, a 2-colour palette, a gradient on another
// stream, a reset and a small JPEG.
static Bytes tightRects(Deflater streams[4]) {
    Builder b;
    b.rect(0, 0, 40, 2, 7).u8(0x80).u8(0x10).u8(0x20).u8(0x30);  // fill
    // Tight sends pixel data of fewer than 12 bytes without zlib and without a length. 2 x 1
    // pixels of 3 bytes stay below that, so stream 0 is not touched.
    b.rect(0, 2, 2, 1, 7).u8(0x00).fill(6, 0x55);                // copy, 6 bytes raw
    // 0x50 is stream 1 plus the bit announcing a filter byte. Filter 1 is the palette, whose size
    // is stored less one. Two colours take 1 bit per pixel, 2 bytes for a row of 16, hence the 16
    // bytes compressed next.
    b.rect(0, 3, 16, 8, 7).u8(0x50).u8(1).u8(1).fill(6, 0x99);   // stream 1, palette of 2
    Bytes bits = streams[1].compress(Bytes(16, 0xA5));
    compactLength(b, bits.size()).append(bits);
    Builder gradient;
    // 8 x 4 pixels of 3 bytes make 96 bytes. Under the gradient filter they are differences from a
    // prediction, not colours.
    for (int i = 0; i < 8 * 4; i++)
        gradient.u8(uint8_t(i)).u8(2).u8(uint8_t(255 - i));
    b.rect(16, 3, 8, 4, 7).u8(0x60).u8(2);  // stream 2, gradient
    Bytes data = streams[2].compress(gradient.bytes);
    compactLength(b, data.size()).append(data);
    // The compressor must restart exactly where the control byte 0x52 tells the decoder to: its
    // low bits reset stream 1, its high bits then use that stream. Without this call the new data
    // would continue a history that the decoder has dropped.
    streams[1].reset();
    b.rect(24, 3, 4, 4, 7).u8(0x52).u8(1).u8(2).fill(9, 0x33);  // reset 1, palette of 3
    // With more than two colours an index takes a whole byte, so 4 x 4 pixels need 16 bytes; 2 is
    // the last of the three entries.
    data = streams[1].compress(Bytes(16, 2));
    compactLength(b, data.size()).append(data);
    std::vector<uint8_t> rgb(8 * 8 * 3, 0x80);
    tjhandle handle = tjInitCompress();
    // A null buffer makes TurboJPEG allocate the output itself, which is why it is released with
    // tjFree, after the bytes have been copied into the builder.
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // The rectangle header is written only once compression has succeeded, so a failure leaves out
    // the whole rectangle and not just its data.
    if (handle != nullptr &&
        tjCompress2(handle, rgb.data(), 8, 24, 8, TJPF_RGB, &jpeg, &size, TJSAMP_420, 75, 0) == 0) {
        b.rect(30, 10, 8, 8, 7).u8(0x90);  // JPEG
        compactLength(b, size).append(Bytes(jpeg, jpeg + size));
    }
    tjFree(jpeg);
    tjDestroy(handle);
    return b.bytes;
}

// The TLS target's steps for a stream: records of at most 240 bytes, each its length less
// one and its bytes.
static Bytes records(const Bytes &stream) {
    Builder b;
    for (size_t at = 0; at < stream.size(); at += 240) {
        size_t size = std::min<size_t>(240, stream.size() - at);
        b.u8(uint8_t(size - 1)).append(Bytes(stream.begin() + long(at), stream.begin() + long(at + size)));
    }
    return b.bytes;
}

// The TLS target's input up to its stream: the settings byte, the server's types and, for
// VeNCrypt, its subtypes.
static Bytes tlsOffer(uint8_t settings, std::initializer_list<uint8_t> types,
                      std::initializer_list<uint32_t> subtypes = {}) {
    Builder b;
    b.u8(settings).u8(uint8_t(types.size()));
    for (uint8_t type : types)
        b.u8(type);
    if (subtypes.size() > 0) {
        b.u8(uint8_t(subtypes.size()));
        for (uint32_t subtype : subtypes)
            b.u32(subtype);
    }
    return b.bytes;
}

static Bytes join(std::initializer_list<Bytes> parts) {
    Builder b;
    for (const Bytes &part : parts)
        b.append(part);
    return b.bytes;
}

static bool write(const std::string &path, const Bytes &bytes) {
    // Binary mode keeps 0x0A bytes as they are on platforms that translate line ends. The
    // directory has to exist, as fopen does not create it.
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only in fclose, so its result counts too. It stands first
    // in the condition so that the file is closed even after a short write.
    return fclose(file) == 0 && ok;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    std::string message = std::string(argv[1]) + "/message/";
    std::string handshake = std::string(argv[1]) + "/handshake/";
    std::string tls = std::string(argv[1]) + "/tls/";
    Bytes everyEncoding =
        join({update(6), rawRect(), copyRect(), rreRect(), correRect(), hextileRect(), cursorRect()});
    Deflater zrleStream, tightStreams[4];
    Bytes zrle = zrleRects(zrleStream), tight = tightRects(tightStreams);
    Deflater wideStream;
    Bytes zrle32 = zrleRects(wideStream, 4);
    // clang-format off
    Bytes chatter = Builder()
                        .u8(2)                                           // Bell
                        .u8(1).u8(0).u16(0).u16(2).fill(12, 0x7F)        // two colour-map entries
                        .u8(3).fill(3, 0).u32(5).text("hello")           // cut text
                        .bytes;
    // clang-format on
    struct Seed {
        std::string path;
        Bytes bytes;
    };
    const Seed seeds[] = {
        {message + "chatter", sized(40, 20, chatter)},
        {message + "raw", sized(40, 20, join({update(1), rawRect()}))},
        {message + "copyrect", sized(40, 20, join({update(1), copyRect()}))},
        {message + "rre", sized(40, 20, join({update(1), rreRect()}))},
        {message + "corre", sized(40, 20, join({update(1), correRect()}))},
        {message + "hextile", sized(40, 20, join({update(1), hextileRect()}))},
        {message + "cursor", sized(40, 20, join({update(1), cursorRect()}))},
        {message + "every-encoding", sized(40, 20, join({everyEncoding, chatter, everyEncoding}))},
        {message + "ignored",
         sized(40, 20,
               join({update(3), Builder().rect(0, 0, 5, 5, 3).bytes, Builder().rect(0, 0, 40, 20, -223).bytes,
                     Builder().rect(0, 0, 1, 1, 16).bytes}))},
        {message + "unknown-type", sized(40, 20, Builder().u8(7).bytes)},
        {message + "edge-rects", sized(16383, 2,
                                       join({update(2), Builder().rect(16383, 0, 0, 0, 0).pixel(1).bytes,
                                             Builder().rect(16380, 1, 9, 9, 2).u32(0).pixel(2).bytes}))},
        {message + "empty-framebuffer", sized(0, 0, join({update(1), rawRect()}))},
        {message + "zrle", sized(80, 70, join({update(2), zrle}))},
        {message + "tight", sized(40, 20, join({update(6), tight}))},
        {message + "zrle-depth32", sized(0x8000 | 80, 70, join({update(2), zrle32}))},
        {message + "desktop-size", sized(40, 20,
                                         join({update(3), Builder().rect(0, 0, 64, 48, -223).bytes,
                                               Builder().rect(62, 46, 2, 2, 0).fill(16, 9).bytes,
                                               Builder().rect(0, 0, 30, 10, -223).bytes}))},
        // A layout of two screens, the answer to a request that did it, and pixels after it.
        {message + "extended-desktop-size",
         sized(40, 20,
               join({update(2),
                     Builder()
                         .rect(1, 0, 64, 48, -308)
                         .u8(2)
                         .fill(3, 0)
                         .u32(1)
                         .u16(0)
                         .u16(0)
                         .u16(32)
                         .u16(48)
                         .u32(0)
                         .u32(2)
                         .u16(32)
                         .u16(0)
                         .u16(32)
                         .u16(48)
                         .u32(1)
                         .bytes,
                     rawRect()}))},
        // An update of no count, ended by LastRect, and the next message after it.
        {message + "last-rect",
         sized(40, 20, join({update(65535), rawRect(), Builder().rect(0, 0, 0, 0, -224).bytes, chatter}))},
        {handshake + "v38-none", join({serverHandshake(40, 20), everyEncoding})},
        {handshake + "v38-zrle-tight", join({serverHandshake(80, 70), update(2), zrle, update(6), tight})},
        {handshake + "v33-none",
         join({Builder().text("RFB 003.003\n").u32(1).bytes, serverInit(32, 16), update(0)})},
        {handshake + "v33-vncauth", join({Builder().text("RFB 003.003\n").u32(2).fill(16, 0x5A).u32(0).bytes,
                                          serverInit(32, 16), update(1), hextileRect()})},
        {handshake + "v37-list",
         join({Builder().text("RFB 003.007\n").u8(3).u8(5).u8(2).u8(1).fill(16, 0x11).u32(0).bytes,
               serverInit(64, 48), chatter})},
        {handshake + "v38-auth-failed", Builder().text("RFB 003.008\n").u8(1).u8(2).fill(16, 3).u32(1).bytes},
        // VeNCrypt: its negotiation up to the TLS handshake (which the fuzzer's bytes then
        // break), and its clear subtypes, which go on to the session.
        {handshake + "v38-vencrypt-tlsvnc", Builder()
                                                .text("RFB 003.008\n")
                                                .u8(2)
                                                .u8(19)
                                                .u8(2)
                                                .u8(0)
                                                .u8(2)
                                                .u8(0)
                                                .u8(2)
                                                .u32(258)
                                                .u32(2)
                                                .u8(1)
                                                .u8(0x16)
                                                .u8(3)
                                                .u8(3)
                                                .u16(8)
                                                .fill(8, 0x02)
                                                .bytes},
        {handshake + "v38-vencrypt-vncauth", join({Builder()
                                                       .text("RFB 003.008\n")
                                                       .u8(1)
                                                       .u8(19)
                                                       .u8(0)
                                                       .u8(2)
                                                       .u8(0)
                                                       .u8(2)
                                                       .u32(256)
                                                       .u32(2)
                                                       .fill(16, 0x5A)
                                                       .u32(0)
                                                       .bytes,
                                                   serverInit(40, 20), everyEncoding})},
        {handshake + "v37-vencrypt-none",
         join({Builder().text("RFB 003.007\n").u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(1).u32(0).bytes,
               serverInit(32, 16), chatter})},
        {handshake + "v38-anontls",
         Builder().text("RFB 003.008\n").u8(1).u8(18).u8(0x16).u8(3).u8(3).u16(0).bytes},
        {handshake + "v38-huge",
         Builder().text("RFB 003.008\n").u8(1).u8(1).u32(0).u16(16383).u16(65535).fill(16, 0).u32(0).bytes},
        // TLS: settings byte 0x08 gives -x509ca, 0x10 the certificate's known-hosts line,
        // 0x20 a changed one, 0x40 a yes to the trust question, 0x80 a certificate for
        // another host; its low bits a -security list (see tls_feed.h).
        {tls + "tlsvnc", join({tlsOffer(0x00, {19, 2}, {258, 2}),
                               records(join({Bytes(16, 0x5A), Builder().u32(0).bytes, serverInit(40, 20),
                                             everyEncoding, chatter})),
                               {0xF1}})},
        {tls + "x509vnc-ca",
         join({tlsOffer(0x08, {19}, {261}), records(join({Bytes(16, 0x21), Builder().u32(0).bytes,
                                                          serverInit(80, 70), update(2), zrle}))})},
        {tls + "x509none-trusted-on-first-use",
         join({tlsOffer(0x40, {19, 2}, {260, 258}),
               records(join({Builder().u32(0).bytes, serverInit(40, 20), update(6), tight})),
               {0xF2, 80}})},
        {tls + "x509none-known",
         join({tlsOffer(0x10, {19, 2}, {260, 258}),
               records(join({Builder().u32(0).bytes, serverInit(32, 16), chatter}))})},
        {tls + "x509vnc-changed", join({tlsOffer(0x20, {19}, {261}), records(Bytes(16, 1))})},
        {tls + "x509plain-another-host",
         join({tlsOffer(0xC0, {19}, {262}), records(join({Builder().u32(0).bytes, serverInit(32, 16)}))})},
        {tls + "anontls-vncauth",
         join({tlsOffer(0x04, {18, 2}),
               records(join({Builder().u8(2).u8(2).u8(1).bytes, Bytes(16, 0x33), Builder().u32(0).bytes,
                             serverInit(40, 20), everyEncoding})),
               {0xF3, 0}})},
        {tls + "tlsplain", join({tlsOffer(0x03, {19}, {259}),
                                 records(join({Builder().u32(0).bytes, serverInit(32, 16), chatter})),
                                 {0xF4},
                                 records(chatter),
                                 {0xF1}})},
        {tls + "tlsnone-new-handshake", join({tlsOffer(0x00, {19}, {257}),
                                              records(join({Builder().u32(0).bytes, serverInit(32, 16)})),
                                              {0xF4},
                                              records(chatter)})},
        {tls + "trusted-host-offers-the-clear", join({tlsOffer(0x10, {2, 1}), records(Bytes(16, 2))})},
        {tls + "vencrypt-in-the-clear",
         join({tlsOffer(0x00, {19}, {2}),
               records(join({Bytes(16, 0x44), Builder().u32(0).bytes, serverInit(32, 16), chatter}))})},
        {tls + "refused-with-a-reason",
         join({tlsOffer(0x00, {19}, {258}),
               records(join({Bytes(16, 7), Builder().u32(1).u32(5).text("wrong").bytes}))})},
        {tls + "reset-inside-an-update",
         join({tlsOffer(0x00, {19}, {257}),
               records(join({Builder().u32(0).bytes, serverInit(40, 20), update(1), Bytes(6, 0)})),
               {0xF5}})},
    };
    for (const Seed &seed : seeds)
        if (!write(seed.path, seed.bytes)) {
            fprintf(stderr, "cannot write %s\n", seed.path.c_str());
            return 1;
        }
    return 0;
}
