// Session teardown on blank, partly built and running records, and the surfaces a
// session makes.
#include "core/internal.h"
#include "core/log.h"
#include "core/pixels.h"
#include "io/reader.h"
#include "io/socket.h"
#include "real_server.h"
#include "rfbproto.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// A connected loopback TCP pair: fds[0] the session's end, fds[1] the server's.
void tcpPair(int fds[2]) { ASSERT_TRUE(loopbackPair(fds)); }

void expectEveryHandleNull(const VncSession &s) {
    EXPECT_EQ(s.socketFd, 0);
    EXPECT_EQ(s.thread, nullptr);
    EXPECT_EQ(s.mutex, nullptr);
    EXPECT_EQ(s.workBuffer, nullptr);
    EXPECT_EQ(s.outBuffer, nullptr);
    EXPECT_EQ(s.internals, nullptr);
    EXPECT_EQ(s.framebuffer, nullptr);
    EXPECT_EQ(s.scratch, nullptr);
    EXPECT_EQ(s.tile, nullptr);
    EXPECT_EQ(s.cursor, nullptr);
}

TEST(CloseSession, BlankRecordTwiceInARow) {
    VncSession session{};
    vncCloseSession(&session);
    expectEveryHandleNull(session);
    vncCloseSession(&session);
    expectEveryHandleNull(session);
    vncCloseSession(nullptr);
}

// How far an open got before it stopped, in the builder's steps.
enum Built : unsigned {
    Prepared = 1,    // buffers, private state and mutex
    Socket = 2,      // a connected socket
    Surfaces = 4,    // the whole record: framebuffer and cursor
    Decoding = 8,    // scratch and tile, as after the first rectangles
    Oversized = 16,  // the framebuffer could not be made
};

struct PartialCase {
    const char *name;
    unsigned built;
};

const PartialCase kPartialCases[] = {
    {"buffers only", Prepared},
    {"failed at the connect step", Prepared | Socket},
    {"handshake done", Prepared | Socket | Surfaces},
    {"every resource but the thread", Prepared | Socket | Surfaces | Decoding},
    {"failed at the framebuffer", Prepared | Socket | Oversized},
};

TEST(CloseSession, PartlyBuiltRecordsEndWithEveryHandleNull) {
    for (const PartialCase &c : kPartialCases) {
        SCOPED_TRACE(c.name);
        VncSession session{};
        int fds[2] = {-1, -1};
        ASSERT_EQ(vncPrepareSession(&session, 12), 1);
        if (c.built & Socket) {
            tcpPair(fds);
            session.socketFd = fds[0];
        }
        if (c.built & Surfaces) {
            ASSERT_EQ(vncBuildSession(&session, 640, 480, 12), 1);
        }
        if (c.built & Oversized) {
            std::string log = captureStdout([&] { EXPECT_EQ(vncBuildSession(&session, 16384, 16, 12), 0); });
            EXPECT_EQ(log, ">>> Error: Could not create framebuffer.\n");
        }
        if (c.built & Decoding) {
            ASSERT_NE(session.scratch =
                          vncCreateSurfaceOn(&session, &session.internals->scratchStore, 64, 16),
                      nullptr);
            ASSERT_NE(session.tile = vncCreateSurface(&session, kHextileTileSize, kHextileTileSize, 0),
                      nullptr);
        }

        vncCloseSession(&session);
        expectEveryHandleNull(session);
        if (c.built & Socket) {
            uint8_t byte;
            EXPECT_EQ(recv(fds[1], &byte, 1, 0), 0) << "the session's socket is closed";
            close(fds[1]);
        }
        vncCloseSession(&session);
        expectEveryHandleNull(session);
    }
}

// A failed socket call leaves its -1 in the record; teardown clears it like a socket.
TEST(CloseSession, FailedSocketCallIsCleared) {
    VncSession session{};
    ASSERT_EQ(vncPrepareSession(&session, 12), 1);
    session.socketFd = -1;
    vncCloseSession(&session);
    expectEveryHandleNull(session);
}

// Stand-ins for the receiving thread in the three places teardown can find it. Each
// reports a failure the way the receiving side does, so a stop that is not silent shows.
int threadInWait(void *data) {
    auto *s = static_cast<VncSession *>(data);
    while (!s->internals->stopRequested.load()) {
        if (vncWaitReadable(s, 1000000) > 0) {
            uint8_t byte;
            int got = vncReceive(s, &byte, 1);
            if (got != 1) {
                vncLogSessionError(s, "Read error on server update. Got %i instead of %i.\n", got, 1);
                break;
            }
        }
    }
    return 0;
}

int threadInReceive(void *data) {
    auto *s = static_cast<VncSession *>(data);
    uint8_t header[kRectHeaderSize];
    int got = vncReceive(s, header, kRectHeaderSize);
    if (got != kRectHeaderSize)
        vncLogSessionError(s, "Read error on server update. Got %i instead of %i.\n", got, kRectHeaderSize);
    return 0;
}

// Sends under the mutex to a server that reads nothing, so the send blocks holding it.
std::atomic<int> sendStarted{0};
int threadInSend(void *data) {
    auto *s = static_cast<VncSession *>(data);
    std::vector<uint8_t> queued(16 << 20);
    SDL_mutexP(s->mutex);
    sendStarted.store(1);
    int sent = vncSend(s, queued.data(), int(queued.size()));
    SDL_mutexV(s->mutex);
    if (sent != int(queued.size()))
        vncLogSessionError(s, "Write error.\n");
    return 0;
}

int threadEndedAlready(void *) { return 0; }

struct RunningCase {
    const char *name;
    int (*body)(void *);
};

const RunningCase kRunningCases[] = {
    {"thread waiting for data", threadInWait},
    {"thread blocked in a receive", threadInReceive},
    {"thread blocked in a send under the mutex", threadInSend},
    {"thread that ended by itself", threadEndedAlready},
};

TEST(CloseSession, StopsTheThreadSilentlyWhereverItIs) {
    for (const RunningCase &c : kRunningCases) {
        SCOPED_TRACE(c.name);
        VncSession session{};
        int fds[2] = {-1, -1};
        tcpPair(fds);
        ASSERT_EQ(vncBuildSession(&session, 320, 240, 12), 1);
        session.socketFd = fds[0];
        sendStarted.store(0);
        ASSERT_NE(session.thread = SDL_CreateThread(c.body, &session), nullptr);
        if (c.body == threadInSend) {
            ASSERT_TRUE(waitFor([] { return sendStarted.load() == 1; }, 5000));
        }

        std::atomic<bool> closed{false};
        bool inTime = false;
        std::string printed = captureStdout([&] {
            std::thread closer([&] {
                vncCloseSession(&session);
                closed.store(true);
            });
            inTime = waitFor([&] { return closed.load(); }, 5000);
            if (!inTime)
                shutdown(fds[1], SHUT_RDWR);  // free the thread so that the test can end
            closer.join();
        });
        EXPECT_TRUE(inTime) << "teardown did not stop the thread";
        EXPECT_EQ(printed, "");
        expectEveryHandleNull(session);
        close(fds[1]);
    }
}

struct SurfaceCase {
    const char *name;
    int width;
    int height;
    bool made;
};

const SurfaceCase kSurfaceCases[] = {
    {"widest whose pitch fits 16 bits", 16383, 1, true},
    {"pitch of 65536 overflows", 16384, 1, false},
    {"widest from the wire", 65535, 1, false},
    {"over 2 GiB", 16000, 65535, false},
    {"just over 2 GiB", 16383, 32771, false},
    {"negative width", -1, 10, false},
    {"negative height", 10, -1, false},
    {"a desktop", 1920, 1080, true},
};

TEST(CreateSurface, RefusesSizesThatOverflow) {
    VncSession session{};
    ASSERT_EQ(vncBuildSession(&session, 16, 16, 12), 1);
    for (const SurfaceCase &c : kSurfaceCases) {
        SCOPED_TRACE(c.name);
        SDL_Surface *surface = vncCreateSurface(&session, c.width, c.height, 0);
        EXPECT_EQ(surface != nullptr, c.made);
        if (surface != nullptr) {
            EXPECT_EQ(surface->w, c.width);
            EXPECT_EQ(surface->h, c.height);
            EXPECT_EQ(surface->pitch, c.width * kBytesPerPixel);
            SDL_FreeSurface(surface);
        }
    }
    vncCloseSession(&session);
}

// The bytes in memory of a pixel of r, g, b and a in format.
Bytes pixelBytes(const SDL_PixelFormat *format, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0) {
    uint32_t pixel = SDL_MapRGBA(const_cast<SDL_PixelFormat *>(format), r, g, b, a);
    Bytes bytes(4);
    memcpy(bytes.data(), &pixel, 4);
    return bytes;
}

// A pixel lies in memory as the wire carries it, red, green, blue and the unused byte, on a
// host of either byte order; only the cursor has alpha, in the fourth byte.
TEST(CreateSurface, UsesTheSessionMasksAndAlphaOnlyWithAnAlphaMask) {
    VncSession session{};
    ASSERT_EQ(vncBuildSession(&session, 16, 16, 12), 1);
    SDL_Surface *plain = vncCreateSurface(&session, 16, 16, 0);
    SDL_Surface *cursor = vncCreateSurface(&session, 32, 32, session.alphaMask);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(cursor, nullptr);
    for (SDL_Surface *s : {plain, cursor}) {
        EXPECT_EQ(s->format->BitsPerPixel, 32);
        EXPECT_EQ(pixelBytes(s->format, 0xFF, 0, 0), (Bytes{0xFF, 0, 0, 0}));
        EXPECT_EQ(pixelBytes(s->format, 0, 0xFF, 0), (Bytes{0, 0xFF, 0, 0}));
        EXPECT_EQ(pixelBytes(s->format, 0, 0, 0xFF), (Bytes{0, 0, 0xFF, 0}));
        EXPECT_EQ(s->flags & SDL_HWSURFACE, 0u);
    }
    EXPECT_EQ(plain->format->Amask, 0u);
    EXPECT_EQ(plain->flags & SDL_SRCALPHA, 0u);
    EXPECT_EQ(pixelBytes(cursor->format, 0, 0, 0, 0xFF), (Bytes{0, 0, 0, 0xFF}));
    EXPECT_NE(cursor->flags & SDL_SRCALPHA, 0u);
    SDL_FreeSurface(plain);
    SDL_FreeSurface(cursor);
    vncCloseSession(&session);
}

}  // namespace
