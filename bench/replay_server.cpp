// bench-replay-server: an RFB 3.8 server on 127.0.0.1 for one client that answers each
// FramebufferUpdateRequest with the next frame of a stream file and closes after the last.
// A client that cannot take the stream (another pixel format, or the stream's encoding not
// in its SetEncodings) gets nothing: the server says refused=WHY and closes. With --tls the
// session runs through VeNCrypt's TLSNone (anonymous TLS), so that a client's cost of TLS
// can be set against the same stream in the clear.
#include "net.h"
#include "rfbproto.h"
#include "stream.h"
#include "tls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void usage() {
    fprintf(
        stderr,
        "usage: bench-replay-server STREAM [--port P] [--repeat N] [--frames N] [--hold] [--quiet] [--tls]\n"
        "                           [--timeout SECONDS]\n"
        "  --repeat N   play the stream N times (its first frame repaints the whole screen);\n"
        "               not for ZRLE and Tight, whose zlib state carries on from frame to frame\n"
        "  --frames N   stop after N frames\n"
        "  --hold       after the last frame stay connected and send nothing more\n"
        "  --quiet      send nothing at all after the handshake\n"
        "  --tls        offer only VeNCrypt TLSNone: everything after the go-ahead through TLS\n"
        "  --timeout S  give up when the client sends nothing for S seconds (default 60)\n");
    exit(2);
}

// The one client message fernview never sends, read past all the same.
constexpr uint8_t kMsgClientCutText = 6;
constexpr int kClientCutTextHeaderSize = 8;  // type, 3 padding, length

// The server's own pixel format in ServerInit; the client then asks for its own.
// clang-format off
static const uint8_t kServerFormat[16] = {
    32, 24, 0, 1,          // bits per pixel, depth, big-endian, true colour
    0, 255, 0, 255, 0, 255, // maxima
    16, 8, 0,              // shifts
    0, 0, 0,               // padding
};
// The format the streams are encoded in: 32 bits, little-endian, red in the low byte; the
// depth (byte 1) is checked apart.
static const uint8_t kClientFormat[16] = {32, 32, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0};
// clang-format on
static const int kDepthByte = 1;

// Why the client cannot take the stream, or null when it can. format: the 16 bytes of its
// last SetPixelFormat (null if it sent none); encodings: its SetEncodings list.
static const char *refusal(const BenchStream &stream, const uint8_t *format,
                           const std::vector<int32_t> &encodings) {
    if (format == nullptr)
        return "pixel-format";
    uint8_t wanted[sizeof kClientFormat];
    memcpy(wanted, kClientFormat, sizeof wanted);
    wanted[kDepthByte] = format[kDepthByte];
    // Raw, CopyRect, RRE, CoRRE and Hextile pixels do not depend on the depth; ZRLE's and
    // Tight's compact pixels are R G B only at depth 24.
    bool depthOk = format[kDepthByte] == kCompactPixelDepth ||
                   (format[kDepthByte] == 32 && !benchNeedsCompactPixels(stream.encoding));
    if (!depthOk || memcmp(format, wanted, sizeof wanted) != 0)
        return "pixel-format";
    auto listed = [&](int32_t number) {
        return std::find(encodings.begin(), encodings.end(), number) != encodings.end();
    };
    // Raw needs no asking.
    int32_t required[2];
    benchRequiredEncodings(stream.encoding, required);
    if (required[0] != kEncodingRaw && !listed(required[0]))
        return "encodings";
    // A server sends JPEG only to a client that asked for a quality level, whichever.
    if (stream.encoding == kBenchTightJpeg && std::none_of(encodings.begin(), encodings.end(), [](int32_t e) {
            return e >= kEncodingQualityLevel0 && e <= kEncodingQualityLevel9;
        }))
        return "encodings";
    return nullptr;
}

static int handshake(BenchPeer *peer, const BenchStream &stream, const std::string &name, int timeoutMs,
                     bool tls) {
    int fd = peer->fd;
    uint8_t buffer[64];
    const char version[] = "RFB 003.008\n";
    const uint8_t security[] = {1, uint8_t(tls ? kSecurityVeNCrypt : kSecurityNone)};
    const uint8_t result[] = {0, 0, 0, 0};
    if (!benchSendAll(fd, version, kProtocolVersionSize) ||
        benchReadExact(fd, buffer, kProtocolVersionSize, timeoutMs) != kProtocolVersionSize ||
        !benchSendAll(fd, security, sizeof security) || benchReadExact(fd, buffer, 1, timeoutMs) != 1)
        return 0;
    if (buffer[0] != security[1]) {
        fprintf(stderr, "bench-replay-server: client chose security type %d\n", buffer[0]);
        return 0;
    }
    if (tls && !benchStartTlsNone(peer, timeoutMs))
        return 0;
    if (!benchPeerSend(peer, result, sizeof result) || benchPeerRead(peer, buffer, 1, timeoutMs) != 1)
        return 0;
    uint8_t init[kServerInitHeaderSize] = {uint8_t(stream.width >> 8), uint8_t(stream.width),
                                           uint8_t(stream.height >> 8), uint8_t(stream.height)};
    memcpy(init + 4, kServerFormat, sizeof kServerFormat);
    init[20] = 0, init[21] = 0, init[22] = uint8_t(name.size() >> 8), init[23] = uint8_t(name.size());
    return benchPeerSend(peer, init, sizeof init) && benchPeerSend(peer, name.data(), name.size());
}

int main(int argc, char **argv) {
    if (argc < 2)
        usage();
    int port = 0, repeat = 1, frameLimit = -1, timeout = 60;
    bool hold = false, quiet = false, tls = false;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--hold") == 0)
            hold = true;
        else if (strcmp(argv[i], "--quiet") == 0)
            quiet = true;
        else if (strcmp(argv[i], "--tls") == 0)
            tls = true;
        else if (i + 1 < argc && strcmp(argv[i], "--port") == 0)
            port = atoi(argv[++i]);
        else if (i + 1 < argc && strcmp(argv[i], "--repeat") == 0)
            repeat = atoi(argv[++i]);
        else if (i + 1 < argc && strcmp(argv[i], "--frames") == 0)
            frameLimit = atoi(argv[++i]);
        else if (i + 1 < argc && strcmp(argv[i], "--timeout") == 0)
            timeout = atoi(argv[++i]);
        else
            usage();
    }
    BenchStream stream;
    if (!benchLoadStream(stream, argv[1]) || stream.frames.empty())
        return 1;
    if (repeat > 1 && benchKeepsState(stream.encoding)) {
        // Its zlib streams go on from the first frame to the last, and a client's with them.
        fprintf(stderr, "bench-replay-server: a %s stream plays once per connection; make a longer one\n",
                benchEncodingName(stream.encoding));
        return 2;
    }
    long total = long(stream.frames.size()) * std::max(1, repeat);
    if (frameLimit >= 0 && frameLimit < total)
        total = frameLimit;
    int timeoutMs = timeout * 1000;
    // A cut-short replay ends on another picture: its name promises no hash.
    std::string name = total == long(stream.frames.size()) * std::max(1, repeat)
                           ? benchDesktopName(stream, std::max(1, repeat))
                           : "fernview-bench " + std::string(benchEncodingName(stream.encoding)) + " partial";

    int bound = 0;
    int listener = loopbackListen(port, 1, &bound);
    if (listener < 0) {
        fprintf(stderr, "bench-replay-server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    printf("port=%d\n", bound);
    fflush(stdout);
    pollfd waiting = {listener, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) != 1) {
        fprintf(stderr, "bench-replay-server: no client within %d s\n", timeout);
        return 1;
    }
    int fd = accept(listener, nullptr, nullptr);
    close(listener);
    if (fd < 0)
        return 1;
    // The end of a frame must not wait for the client's acknowledgement.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    BenchPeer peer = {fd, nullptr, nullptr};
    if (!handshake(&peer, stream, name, timeoutMs, tls)) {
        fprintf(stderr, "bench-replay-server: handshake failed\n");
        return 1;
    }
    printf("handshake=done\n");
    fflush(stdout);

    long served = 0;
    uint8_t message[32], format[sizeof kClientFormat];
    bool formatSent = false;
    std::vector<int32_t> encodings;
    for (;;) {
        long got = benchPeerRead(&peer, message, 1, timeoutMs);
        if (got == 0 && served < total && !quiet) {
            fprintf(stderr, "bench-replay-server: client went away after %ld of %ld frames\n", served, total);
            return 1;
        }
        if (got != 1)
            break;  // the client closed (or went quiet past the time limit)
        int rest;
        switch (message[0]) {
        case kMsgSetPixelFormat:
            rest = kSetPixelFormatSize - 1;
            break;
        case kMsgSetEncodings:
            rest = 3;
            break;
        case kMsgFramebufferUpdateRequest:
            rest = kUpdateRequestSize - 1;
            break;
        case kMsgKeyEvent:
            rest = kKeyEventSize - 1;
            break;
        case kMsgPointerEvent:
            rest = kPointerEventSize - 1;
            break;
        case kMsgClientCutText:
            rest = kClientCutTextHeaderSize - 1;
            break;
        default:
            fprintf(stderr, "bench-replay-server: unknown client message %d\n", message[0]);
            return 1;
        }
        if (benchPeerRead(&peer, message + 1, size_t(rest), timeoutMs) != rest)
            break;
        if (message[0] == kMsgSetPixelFormat) {
            memcpy(format, message + 4, sizeof format);
            formatSent = true;
        }
        if (message[0] == kMsgSetEncodings || message[0] == kMsgClientCutText) {
            size_t extra = message[0] == kMsgSetEncodings
                               ? 4 * size_t(message[2] << 8 | message[3])
                               : size_t(message[4]) << 24 | size_t(message[5]) << 16 |
                                     size_t(message[6]) << 8 | message[7];
            std::string skip(extra, '\0');
            if (benchPeerRead(&peer, skip.data(), extra, timeoutMs) != long(extra))
                break;
            if (message[0] == kMsgSetEncodings) {
                encodings.clear();
                for (size_t i = 0; i + 4 <= extra; i += 4) {
                    const auto *e = reinterpret_cast<const uint8_t *>(skip.data() + i);
                    encodings.push_back(
                        int32_t(uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3]));
                }
            }
        }
        if (message[0] != kMsgFramebufferUpdateRequest || quiet || served >= total)
            continue;
        if (served == 0) {
            const char *why = refusal(stream, formatSent ? format : nullptr, encodings);
            if (why != nullptr) {
                printf("refused=%s\n", why);
                fflush(stdout);
                fprintf(stderr, "bench-replay-server: the client cannot take a %s stream (%s)\n",
                        benchEncodingName(stream.encoding), why);
                close(fd);
                return 3;
            }
        }
        const auto &frame = stream.frames[size_t(served % long(stream.frames.size()))];
        if (!benchPeerSend(&peer, frame.data(), frame.size())) {
            fprintf(stderr, "bench-replay-server: send failed after %ld frames\n", served);
            return 1;
        }
        if (++served == total) {
            printf("served=%ld\n", served);
            fflush(stdout);
            if (!hold) {
                benchCloseTls(&peer);  // its closing alert first
                shutdown(fd, SHUT_WR);
            }
        }
    }
    benchEndTls(&peer);
    close(fd);
    return 0;
}
