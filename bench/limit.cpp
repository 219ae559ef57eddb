// bench-limit: the ceiling for fernview-bench. It runs the same lock-step exchange with the
// replay server but decodes nothing: each frame's bytes go straight from the socket into
// a framebuffer-sized buffer, so what it measures is loopback and system-call cost alone.
// Its two other modes are the ceilings of the compressed encodings: --inflate also inflates
// every rectangle's zlib data through the streams a decoder keeps (ZRLE's one, Tight's
// four) with the library's own inflate backend (bench-limit: the library's, ISA-L on amd64;
// bench-limit-zlib: its zlib build), and --jpeg decompresses every Tight JPEG rectangle with
// TurboJPEG; neither decodes anything else.
#include "bytes.h"
#include "client.h"
#include "io/inflate_backend.h"
#include "net.h"
#include "rfbproto.h"
#include "stream.h"

#include <turbojpeg.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const int kTimeoutMs = 30000;

enum Mode { kReceive, kInflate, kJpeg };

// One zlib stream as the library's backend inflates it: its 2-byte zlib header is stepped
// over here (the library checks it), the deflate data after it inflated raw.
struct LimitStream {
    VncRawInflater *raw;  // the library's backend state
    int header;           // bytes of the zlib header still to step over
};

// What the compressed modes keep from frame to frame, as a decoder does.
struct Limit {
    bool inflate;                   // --inflate
    bool jpeg;                      // --jpeg
    LimitStream zrle;               // ZRLE's one stream
    LimitStream tight[4];           // Tight's four
    tjhandle decompressor;          // TurboJPEG's
    std::vector<uint8_t> frame;     // one whole FramebufferUpdate
    std::vector<uint8_t> out;       // inflated data and decompressed pixels land here
    uint64_t inflated, jpegPixels;  // what was produced
};

// Pushes all of data through the stream into limit.out, room bytes at a time, as a decoder
// asks for them (Tight: the rectangle's whole data; ZRLE: its store); 1 unless the data does
// not inflate.
static int inflateInto(Limit &limit, LimitStream &stream, const uint8_t *data, size_t size, size_t room) {
    if (limit.out.size() < room)
        limit.out.resize(room);
    for (; stream.header > 0 && size > 0; stream.header--, size--)
        data++;
    for (;;) {
        size_t consumed = 0, produced = 0;
        int result = vncRawInflate(stream.raw, data, size, &consumed, limit.out.data(), room, &produced);
        if (result != kVncRawGoing)
            return 0;
        data += consumed;
        size -= consumed;
        limit.inflated += produced;
        if (produced < room)
            return size == 0;
    }
}

// One Tight rectangle: its zlib data inflated (--inflate) or its JPEG image decompressed
// (--jpeg); everything else is stepped over.
static int tightRect(Limit &limit, BenchBytes &in, int w, int h) {
    unsigned control = in.u8();
    for (int s = 0; s < kTightStreams; s++)
        if ((control >> s & 1) && limit.inflate) {
            vncResetRawInflater(limit.tight[s].raw);
            limit.tight[s].header = 2;
        }
    size_t pixels = size_t(w) * size_t(h);
    if (control >> kTightTypeShift == kTightFill) {
        in.take(kCompactPixelSize);
        return in.ok;
    }
    if (control >> kTightTypeShift == kTightJpeg) {
        size_t length = in.compactLength();
        const uint8_t *jpeg = in.take(length);
        if (jpeg == nullptr || !limit.jpeg)
            return in.ok;
        if (limit.out.size() < pixels * 4)
            limit.out.resize(pixels * 4);
        limit.jpegPixels += pixels;
        return tjDecompress2(limit.decompressor, jpeg, length, limit.out.data(), w, w * 4, h, TJPF_RGBX, 0) ==
               0;
    }
    if (control & 0x80)
        return 0;
    int stream = (control >> kTightTypeShift) % kTightStreams;
    unsigned filter = control & kTightReadFilter ? in.u8() : kTightFilterCopy;
    size_t size = pixels * kCompactPixelSize;
    if (filter == kTightFilterPalette) {
        unsigned colours = in.u8() + 1;
        in.take(colours * kCompactPixelSize);
        size = colours == 2 ? size_t((w + 7) / 8) * size_t(h) : pixels;
    }
    if (size < size_t(kTightRawBelow)) {
        in.take(size);
        return in.ok;
    }
    size_t length = in.compactLength();
    const uint8_t *data = in.take(length);
    if (data == nullptr || !limit.inflate)
        return in.ok;
    return inflateInto(limit, limit.tight[stream], data, length, size);
}

// Receives one whole update and walks it. Not inlined: callgrind counts from here.
__attribute__((noinline)) int benchLimitFrame(Limit &limit, int fd, size_t length, uint64_t *recvCalls) {
    if (limit.frame.size() < length)
        limit.frame.resize(length);
    if (benchReadExact(fd, limit.frame.data(), length, -1, recvCalls) != long(length))
        return 0;
    BenchBytes in = {limit.frame.data(), length, 0, true};
    in.u8();  // message type
    in.u8();
    unsigned count = in.u16();
    for (unsigned i = 0; i < count && in.ok; i++) {
        in.take(4);  // x, y
        int w = int(in.u16()), h = int(in.u16());
        int32_t encoding = int32_t(in.u32());
        int ok = 1;
        if (encoding == kEncodingRaw) {
            in.take(size_t(w) * size_t(h) * kBytesPerPixel);
        } else if (encoding == kEncodingCopyRect) {
            in.take(kCopyRectSize);
        } else if (encoding == kEncodingZRLE) {
            uint32_t size = in.u32();
            const uint8_t *data = in.take(size);
            if (data != nullptr && limit.inflate)
                ok = inflateInto(limit, limit.zrle, data, size, 256 * 1024);
        } else if (encoding == kEncodingTight) {
            ok = tightRect(limit, in, w, h);
        } else {
            fprintf(stderr, "bench-limit: --inflate and --jpeg read Raw, CopyRect, ZRLE and Tight only\n");
            return 0;
        }
        if (!ok) {
            fprintf(stderr, "bench-limit: rectangle %u does not inflate or decompress\n", i);
            return 0;
        }
    }
    if (!in.ok || in.left() != 0)
        fprintf(stderr, "bench-limit: an update is malformed\n");
    return in.ok && in.left() == 0;
}

int main(int argc, char **argv) {
    std::string host;
    int port = 0;
    Limit limit = {};
    bool usage = argc < 3 || !benchSplitHostPort(argv[1], host, port);
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "--inflate") == 0)
            limit.inflate = true;
        else if (strcmp(argv[i], "--jpeg") == 0)
            limit.jpeg = true;
        else
            usage = true;
    }
    bool receiveOnly = !limit.inflate && !limit.jpeg;
    if (usage) {
        fprintf(stderr,
                "usage: bench-limit HOST:PORT STREAM [--inflate] [--jpeg]\n"
                "  --inflate  inflate the zlib data of every ZRLE and Tight rectangle\n"
                "  --jpeg     decompress the JPEG image of every Tight JPEG rectangle\n");
        return 2;
    }
    BenchStream stream;
    std::vector<uint64_t> lengths;
    if (!benchLoadFrameLengths(stream, lengths, argv[2]) || lengths.empty())
        return 1;
    int fd = tcpConnect(host.c_str(), port);
    int width = 0, height = 0;
    std::string name;
    if (fd < 0 || !benchClientHandshake(fd, stream.encoding, kTimeoutMs, width, height, name)) {
        fprintf(stderr, "bench-limit: no session with %s\n", argv[1]);
        return 1;
    }
    uint64_t frames = lengths.size(), pixels = stream.pixels;
    benchNameValue(name.c_str(), "frames", frames);
    benchNameValue(name.c_str(), "pixels", pixels);

    std::vector<uint8_t> framebuffer(size_t(width) * size_t(height) * kBytesPerPixel, 0);
    uint8_t request[kUpdateRequestSize];
    benchUpdateRequest(request, width, height, true);
    // Raw inflate, as the library's: the streams never end, so no check value is ever compared.
    int ready = 1;
    for (LimitStream *z : {&limit.zrle, &limit.tight[0], &limit.tight[1], &limit.tight[2], &limit.tight[3]}) {
        z->raw = vncMakeRawInflater();
        z->header = 2;
        ready = ready && z->raw != nullptr;
    }
    limit.decompressor = tjInitDecompress();
    if (!ready || limit.decompressor == nullptr) {
        fprintf(stderr, "bench-limit: no inflate or TurboJPEG state\n");
        return 1;
    }
    uint64_t recvCalls = 0, bytes = 0, done = 0;
    double wall = benchWallSeconds(), cpu = benchCpuSeconds();
    size_t offset = 0;
    for (; done < frames && !receiveOnly; done++) {
        uint64_t length = lengths[done % lengths.size()];
        if (!benchLimitFrame(limit, fd, size_t(length), &recvCalls)) {
            fprintf(stderr, "bench-limit: the stream ended or broke inside frame %" PRIu64 "\n", done);
            return 1;
        }
        bytes += length;
        if (!benchSendAll(fd, request, sizeof request))
            break;
    }
    for (; done < frames && receiveOnly; done++) {
        uint64_t remaining = lengths[done % lengths.size()];
        while (remaining > 0) {
            size_t piece = size_t(std::min<uint64_t>(remaining, framebuffer.size() - offset));
            long got = benchReadExact(fd, framebuffer.data() + offset, piece, -1, &recvCalls);
            if (got != long(piece)) {
                fprintf(stderr, "bench-limit: the stream ended inside frame %" PRIu64 "\n", done);
                return 1;
            }
            offset = (offset + piece) % framebuffer.size();
            remaining -= piece;
            bytes += piece;
        }
        if (!benchSendAll(fd, request, sizeof request))
            break;
    }
    uint8_t end;
    long last = benchReadExact(fd, &end, 1, kTimeoutMs, &recvCalls);
    wall = benchWallSeconds() - wall;
    cpu = benchCpuSeconds() - cpu;
    close(fd);
    vncFreeRawInflater(limit.zrle.raw);
    for (LimitStream &z : limit.tight)
        vncFreeRawInflater(z.raw);
    tjDestroy(limit.decompressor);
    const char *mode = receiveOnly     ? "receive"
                       : !limit.jpeg   ? "inflate"
                       : limit.inflate ? "inflate+jpeg"
                                       : "jpeg";
    printf("mode=%s\n", mode);
    printf("inflate=%s\n", kVncInflateBackend);
    printf("frames=%" PRIu64 "\n", done);
    printf("pixels=%" PRIu64 "\n", pixels);
    printf("bytes=%" PRIu64 "\n", bytes);
    printf("seconds=%.6f\n", wall);
    printf("mpixel_per_s=%.1f\n", double(pixels) / wall / 1e6);
    printf("cpu_seconds=%.6f\n", cpu);
    printf("recv_calls=%" PRIu64 "\n", recvCalls);
    if (limit.inflate)
        printf("inflated_bytes=%" PRIu64 "\n", limit.inflated);
    if (limit.jpeg)
        printf("jpeg_pixels=%" PRIu64 "\n", limit.jpegPixels);
    printf("peak_rss_kib=%ld\n", benchPeakRssKib());
    printf("end=%s\n", last == 0 ? "closed" : "error");
    return last == 0 && done == frames ? 0 : 1;
}
