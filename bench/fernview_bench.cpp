// fernview-bench: drives one session through the library's own handshake and decoders
// against a replay server, lock-step (the next incremental request right after each
// update, no frame-rate wait), and prints what it cost and the framebuffer's hash.
#include "core/internal.h"
#include "core/pool.h"
#include "io/inflate_backend.h"
#include "io/socket.h"
#include "net.h"
#include "rfbproto.h"
#include "stream.h"

#include <sys/socket.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Waits for what the decode workers still decode at the end. Out of line and named, so that
// callgrind counts it beside vncProcessMessage and the workers.
[[gnu::noinline]] static void benchSettleDecodes(VncSession *session) { vncPoolFinish(session); }

int main(int argc, char **argv) {
    std::string host;
    int port = 0;
    // -threads N, anywhere, as fernview takes it: the decode workers; without it the
    // library's choice, as the viewer's.
    int threads = kVncDefaultThreads;
    bool threadsOk = true;
    std::vector<const char *> words;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-threads") == 0 && i + 1 < argc) {
            threads = atoi(argv[++i]);
            threadsOk = threads >= 0 && threads <= kVncMostThreads;
        } else {
            words.push_back(argv[i]);
        }
    }
    if ((words.size() != 2 && words.size() != 3) || !benchSplitHostPort(words[0], host, port) || !threadsOk) {
        fprintf(stderr,
                "usage: fernview-bench HOST:PORT ENCODINGS [SECURITY] [-threads N]\n"
                "  ENCODINGS as for -method (hextile, say), SECURITY as for -security (tlsnone),\n"
                "  N as for -threads (0 to 4; without it, one fewer than the CPUs, at most 4)\n");
        return 2;
    }
    VncSession session{};
    VncConnectSettings settings{};
    settings.host = host.c_str();
    settings.port = port;
    settings.methodList = words[1];
    settings.password = "";
    settings.frameRate = 100;
    settings.threads = threads;
    settings.securityList = words.size() == 3 ? words[2] : nullptr;
    if (!vncConnectSession(&session, &settings)) {
        fprintf(stderr, "fernview-bench: no session with %s\n", words[0]);
        vncCloseSession(&session);
        return 1;
    }
    uint64_t recvAtStart = session.internals->recvCalls;
    double wall = benchWallSeconds(), cpu = benchCpuSeconds();
    uint64_t frames = 0, messages = 0;
    // No receiving thread runs: this thread reads the session, as the receiving thread does,
    // and the decode workers commit beside it. An update counts once it is read: its Tight
    // rectangles may still be decoding while the next request goes out, as in the viewer.
    uint64_t updates = session.internals->framebufferUpdates;
    while (vncProcessMessage(&session)) {
        messages++;
        if (session.internals->framebufferUpdates == updates)
            continue;
        updates = session.internals->framebufferUpdates;
        frames++;
        if (!vncRequestUpdate(&session))
            break;
    }
    // What the workers still decode is part of the run.
    benchSettleDecodes(&session);
    wall = benchWallSeconds() - wall;
    cpu = benchCpuSeconds() - cpu;
    // A clean end is the server closing between messages: nothing buffered, nothing waiting.
    char next;
    bool closed =
        vncBufferedBytes(&session) == 0 && recv(session.socketFd, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0;

    uint64_t pixels = frames * uint64_t(session.fbWidth) * session.fbHeight, expected = 0, bytes = 0;
    benchNameValue(session.desktopName, "pixels", pixels);
    bool sized = benchNameValue(session.desktopName, "bytes", bytes);
    bool known = benchNameValue(session.desktopName, "hash", expected, 16);
    SDL_Surface *fb = session.framebuffer;
    uint64_t hash = benchHashPixels(fb->pixels, fb->w, fb->h, fb->pitch);
    printf("frames=%" PRIu64 "\n", frames);
    printf("messages=%" PRIu64 "\n", messages);
    printf("pixels=%" PRIu64 "\n", pixels);
    if (sized)
        printf("bytes=%" PRIu64 "\n", bytes);
    printf("seconds=%.6f\n", wall);
    printf("mpixel_per_s=%.1f\n", double(pixels) / wall / 1e6);
    printf("cpu_seconds=%.6f\n", cpu);
    printf("recv_calls=%" PRIu64 "\n", session.internals->recvCalls - recvAtStart);
    printf("peak_rss_kib=%ld\n", benchPeakRssKib());
    printf("end=%s\n", closed ? "closed" : "error");
    printf("decode_threads=%d\n", session.internals->decodeThreads);
    printf("inflate=%s\n", kVncInflateBackend);
    if (known)
        printf("expected_hash=%016" PRIx64 "\n", expected);
    printf("fb_hash=%016" PRIx64 "\n", hash);
    vncCloseSession(&session);
    return closed && (!known || hash == expected) ? 0 : 1;
}
