// bench-limit: the ceiling for fernview-bench. It runs the same lock-step exchange with the
// replay server but decodes nothing: each frame's bytes go straight from the socket into
// a framebuffer-sized buffer, so what it measures is loopback and system-call cost alone.
#include "net.h"
#include "rfbproto.h"
#include "stream.h"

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

// The client half of an RFB 3.8 handshake with security None, as fernview sends it.
static int handshake(int fd, int &width, int &height, std::string &name) {
    uint8_t buffer[1024];
    if (benchReadExact(fd, buffer, kProtocolVersionSize, kTimeoutMs) != kProtocolVersionSize ||
        !benchSendAll(fd, buffer, kProtocolVersionSize) || benchReadExact(fd, buffer, 1, kTimeoutMs) != 1 ||
        benchReadExact(fd, buffer + 1, buffer[0], kTimeoutMs) != buffer[0])
        return 0;
    const uint8_t choice = kSecurityNone, shared = 1;
    if (!benchSendAll(fd, &choice, 1) || benchReadExact(fd, buffer, 4, kTimeoutMs) != 4 || buffer[3] != 0 ||
        !benchSendAll(fd, &shared, 1) ||
        benchReadExact(fd, buffer, kServerInitHeaderSize, kTimeoutMs) != kServerInitHeaderSize)
        return 0;
    width = buffer[0] << 8 | buffer[1];
    height = buffer[2] << 8 | buffer[3];
    size_t length = size_t(buffer[22]) << 8 | buffer[23];
    if (buffer[20] != 0 || buffer[21] != 0 || length >= sizeof buffer ||
        benchReadExact(fd, buffer, length, kTimeoutMs) != long(length))
        return 0;
    name.assign(reinterpret_cast<char *>(buffer), length);
    // clang-format off
    const uint8_t setup[] = {
        kMsgSetPixelFormat, 0, 0, 0, 32, 32, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0,
        kMsgSetEncodings, 0, 0, 1, 0, 0, 0, 0,                // one encoding: Raw
        kMsgFramebufferUpdateRequest, 0, 0, 0, 0, 0,          // first request: not incremental
        uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height),
    };
    // clang-format on
    return benchSendAll(fd, setup, sizeof setup);
}

int main(int argc, char **argv) {
    std::string host;
    int port = 0;
    if (argc != 3 || !benchSplitHostPort(argv[1], host, port)) {
        fprintf(stderr, "usage: bench-limit HOST:PORT STREAM\n");
        return 2;
    }
    BenchStream stream;
    std::vector<uint64_t> lengths;
    if (!benchLoadFrameLengths(stream, lengths, argv[2]) || lengths.empty())
        return 1;
    int fd = benchConnect(host.c_str(), port);
    int width = 0, height = 0;
    std::string name;
    if (fd < 0 || !handshake(fd, width, height, name)) {
        fprintf(stderr, "bench-limit: no session with %s\n", argv[1]);
        return 1;
    }
    uint64_t frames = lengths.size(), pixels = stream.pixels;
    benchNameValue(name.c_str(), "frames", frames);
    benchNameValue(name.c_str(), "pixels", pixels);

    std::vector<uint8_t> framebuffer(size_t(width) * size_t(height) * kBytesPerPixel, 0);
    uint8_t request[kUpdateRequestSize] = {kMsgFramebufferUpdateRequest,
                                           1,
                                           0,
                                           0,
                                           0,
                                           0,
                                           uint8_t(width >> 8),
                                           uint8_t(width),
                                           uint8_t(height >> 8),
                                           uint8_t(height)};
    uint64_t recvCalls = 0, bytes = 0, done = 0;
    double wall = benchWallSeconds(), cpu = benchCpuSeconds();
    size_t offset = 0;
    for (; done < frames; done++) {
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
    printf("frames=%" PRIu64 "\n", done);
    printf("pixels=%" PRIu64 "\n", pixels);
    printf("bytes=%" PRIu64 "\n", bytes);
    printf("seconds=%.6f\n", wall);
    printf("mpixel_per_s=%.1f\n", double(pixels) / wall / 1e6);
    printf("cpu_seconds=%.6f\n", cpu);
    printf("recv_calls=%" PRIu64 "\n", recvCalls);
    printf("peak_rss_kib=%ld\n", benchPeakRssKib());
    printf("end=%s\n", last == 0 ? "closed" : "error");
    return last == 0 && done == frames ? 0 : 1;
}
