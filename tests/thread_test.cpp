// The receiving thread against a scripted server: pacing of update requests, batching
// of queued input, silence while the server streams, ending by itself and why, failed
// sends, and teardown from every state the thread can be in.
#include "core/internal.h"
#include "emulator.h"
#include "loopback_session.h"
#include "real_server.h"
#include "rfbproto.h"
#include "scripted_server.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kWidth = 200;
constexpr uint16_t kHeight = 100;
// The client's handshake with the method list "raw", first update request included.
const size_t kHandshakeBytes = clientHandshakeLength(1);

// clang-format off
const Bytes kUpdateRequest = Builder()
                                 .u8(3)            // FramebufferUpdateRequest
                                 .u8(1)            // incremental
                                 .u16(0).u16(0)    // x, y
                                 .u16(kWidth)      // width
                                 .u16(kHeight)     // height
                                 .bytes;
// clang-format on

// Kernel thread ids of this process.
std::set<pid_t> tasks() {
    std::set<pid_t> ids;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ids.insert(pid_t(atoi(entry->d_name)));
        closedir(dir);
    }
    return ids;
}

// The one thread that exists now and did not before; -1 when none does.
pid_t newTask(const std::set<pid_t> &before) {
    pid_t found = -1;
    for (pid_t id : tasks())
        if (before.count(id) == 0) {
            EXPECT_EQ(found, -1) << "more than one new thread";
            found = id;
        }
    return found;
}

bool taskExists(pid_t tid) { return tasks().count(tid) != 0; }

// Whether thread tid sits in system call `number`, with first argument `fd` and second
// `buffer` unless those are 0, as the kernel reports it: "<number> <arg1> <arg2> ..."
// with the arguments in hex, or "running".
bool blockedIn(pid_t tid, long number, long fd = 0, const void *buffer = nullptr) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    std::string first, second;
    if (!(file >> call >> first >> second))
        return false;
    return call == number && (fd == 0 || strtol(first.c_str(), nullptr, 16) == fd) &&
           (buffer == nullptr || strtoull(second.c_str(), nullptr, 16) == uintptr_t(buffer));
}

// When the byte at index `offset` of the client's stream arrived.
Clock::time_point arrival(const std::vector<ScriptedServer::Chunk> &chunks, size_t offset) {
    size_t end = 0;
    for (const ScriptedServer::Chunk &chunk : chunks) {
        end += chunk.data.size();
        if (offset < end)
            return chunk.when;
    }
    ADD_FAILURE() << "byte " << offset << " never arrived";
    return Clock::now();
}

Bytes after(const Bytes &all, size_t offset) {
    return offset < all.size() ? Bytes(all.begin() + long(offset), all.end()) : Bytes();
}

Bytes keyEvent(uint8_t down, uint32_t keysym) {
    return Builder().u8(4).u8(down).u16(0).u32(keysym).bytes;  // KeyEvent, padding, keysym
}

// Waits for the receiving thread to end by itself. When it does not within the time
// limit it is stopped as teardown would stop it, and the result is false.
bool threadEnds(VncSession &s, int timeoutMs = 10000) {
    std::atomic<bool> ended{false};
    SDL_Thread *thread = s.thread;
    std::thread joiner([&] {
        SDL_WaitThread(thread, nullptr);
        ended = true;
    });
    bool byItself = waitFor([&] { return ended.load(); }, timeoutMs);
    if (!byItself) {
        s.internals->stopRequested.store(1);
        shutdown(s.socketFd, SHUT_RDWR);
    }
    joiner.join();
    s.thread = nullptr;
    return byItself;
}

// vncCloseSession, bounded: a teardown that hangs cannot be recovered from in-process.
void closeWithin(VncSession &s, int timeoutMs = 10000) {
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        vncCloseSession(&s);
        closed = true;
    });
    if (!waitFor([&] { return closed.load(); }, timeoutMs)) {
        fprintf(stderr, "vncCloseSession did not return within %d ms\n", timeoutMs);
        std::abort();
    }
    closer.join();
}

struct Client {
    VncSession s{};
    ~Client() { closeWithin(s); }
    int connect(const ScriptedServer &server, int frameRate) {
        return connectLoopback(&s, server.port(), "raw", "", frameRate);
    }
    int open(const ScriptedServer &server, int frameRate) {
        return openLoopback(&s, server.port(), "raw", "", frameRate);
    }
};

TEST(ClientThread, QuietServerGetsOneIncrementalRequestPerPeriod) {
    ScriptedServer server;
    server.send(serverHandshake(kWidth, kHeight));
    server.start();
    Client client;
    ASSERT_EQ(client.open(server, 50), 1);
    const size_t requests = 10;
    ASSERT_TRUE(server.waitReceived(kHandshakeBytes + requests * kUpdateRequestSize));

    auto chunks = server.chunks();
    Bytes sent = after(server.received(), kHandshakeBytes);
    ASSERT_EQ(sent.size() % kUpdateRequestSize, 0u) << "only update requests, each whole";
    for (size_t i = 0; i < sent.size(); i += kUpdateRequestSize)
        EXPECT_EQ(Bytes(sent.begin() + long(i), sent.begin() + long(i + kUpdateRequestSize)), kUpdateRequest)
            << "request " << i / kUpdateRequestSize + 1;
    // Waits never end early: nine periods of 20 ms lie between the first and the tenth
    // request (one period of slack for a late first receive).
    auto first = arrival(chunks, kHandshakeBytes);
    auto tenth = arrival(chunks, kHandshakeBytes + requests * kUpdateRequestSize - 1);
    EXPECT_GE(tenth - first, std::chrono::milliseconds(8 * 20));
}

TEST(ClientThread, QueuedInputGoesOutInOneBatchAheadOfTheRequest) {
    ScriptedServer server;
    server.send(serverHandshake(kWidth, kHeight));
    server.start();
    Client client;
    ASSERT_EQ(client.connect(server, 50), 1);
    // Queued before the thread starts, so all three wait for the same first period.
    ASSERT_EQ(vncQueueKeyEvent(&client.s, 1, 0x61), 1);
    ASSERT_EQ(vncQueueKeyEvent(&client.s, 0, 0x61), 1);
    ASSERT_EQ(vncQueueKeyEvent(&client.s, 1, 0xFF0D), 1);
    ASSERT_EQ(vncStartSession(&client.s), 1);
    ASSERT_TRUE(server.waitReceived(kHandshakeBytes + 24 + 2 * kUpdateRequestSize));

    Bytes want = Builder()
                     .append(keyEvent(1, 0x61))    // press a
                     .append(keyEvent(0, 0x61))    // release a
                     .append(keyEvent(1, 0xFF0D))  // press Return
                     .append(kUpdateRequest)       // first quiet period
                     .append(kUpdateRequest)       // second: the queue was emptied
                     .bytes;
    Bytes sent = after(server.received(), kHandshakeBytes);
    sent.resize(want.size());
    EXPECT_EQ(sent, want);
}

// Bell messages every 5 ms for 400 ms, at a frame rate of 5: no period is quiet until
// the stream stops, so nothing at all goes out before then.
TEST(ClientThread, BusyServerGetsNothingUntilItIsQuiet) {
    const Bytes bell = {kMsgBell};
    ScriptedServer server;
    // The first Bell comes with the handshake, so the thread's first wait finds it.
    server.send(Builder().append(serverHandshake(kWidth, kHeight)).append(bell).bytes);
    server.expect(kHandshakeBytes);
    const int bells = 80, gapMs = 5;
    for (int i = 0; i < bells; i++)
        server.send(bell).pause(gapMs);
    server.start();
    Client client;
    ASSERT_EQ(client.connect(server, 5), 1);
    ASSERT_EQ(vncQueueKeyEvent(&client.s, 1, 0x62), 1);
    ASSERT_EQ(vncStartSession(&client.s), 1);
    ASSERT_TRUE(server.waitReceived(kHandshakeBytes + kKeyEventSize + kUpdateRequestSize));

    auto chunks = server.chunks();
    EXPECT_GE(arrival(chunks, kHandshakeBytes) - arrival(chunks, kHandshakeBytes - 1),
              std::chrono::milliseconds(bells * gapMs));
    Bytes sent = after(server.received(), kHandshakeBytes);
    sent.resize(kKeyEventSize + kUpdateRequestSize);
    EXPECT_EQ(sent, Builder().append(keyEvent(1, 0x62)).append(kUpdateRequest).bytes);
    EXPECT_TRUE(server.finished());
}

// The server closes or resets right after the handshake: the thread reads the end of
// the stream, ends without a line and sends nothing more.
TEST(ClientThread, ServerThatGoesAwayEndsTheThreadSilently) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight)).expect(kHandshakeBytes);
        if (reset)
            server.reset();
        else
            server.close();
        server.start();
        Client client;
        std::string output = captureStdout([&] {
            // One period of a second: the close arrives long before any request is due.
            ASSERT_EQ(client.open(server, 1), 1);
            EXPECT_TRUE(threadEnds(client.s));
        });
        EXPECT_EQ(output, "");
        EXPECT_EQ(client.s.running, 0);
        if (!reset) {
            EXPECT_EQ(server.received().size(), kHandshakeBytes);
        }
    }
}

// When the thread ends by itself the viewer learns why: the connection, with the line the
// thread logged, the failed call's text or the server's close; or a message the library
// could not handle. From then on nothing is queued. A thread that the close stops has lost
// no link.
TEST(ClientThread, WhyTheThreadEndedIsHandedOverAndInputIsNoLongerQueued) {
    using Script = std::function<void(ScriptedServer &)>;
    // clang-format off
    const Bytes cutHeader = Builder()
                                .u8(kMsgFramebufferUpdate).u8(0)  // type, padding
                                .u16(1)                           // one rectangle
                                .u16(0).u16(0)                    // x, y: its header cut there
                                .bytes;
    // clang-format on
    struct Case {
        const char *name;
        Script script;       // after the handshake
        bool shutWrite;      // the client's side is shut for writing: its sends fail
        VncLinkState state;  // what the viewer is told
        const char *reason;
    } cases[] = {
        {"orderly close", [](ScriptedServer &s) { s.close(); }, false, kVncLinkLost, "closed by the server"},
        {"reset", [](ScriptedServer &s) { s.reset(); }, false, kVncLinkLost, "Connection reset by peer"},
        {"close inside a rectangle header", [&](ScriptedServer &s) { s.send(cutHeader).close(); }, false,
         kVncLinkLost, "Read error on server rectangle. Got 4 instead of 12.result,"},
        {"a failed send", [](ScriptedServer &s) { s.pause(60000); }, true, kVncLinkLost,
         "vncClientThread: Write error on client-to-server data."},
        {"an unknown message type", [](ScriptedServer &s) { s.send({9}).pause(60000); }, false,
         kVncLinkProtocol, "Unknown message error: message=9"},
    };
    signal(SIGPIPE, SIG_DFL);  // a send that raised it would end the test program
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight)).expect(kHandshakeBytes);
        c.script(server);
        server.start();
        Client client;
        captureStdout([&] {
            ASSERT_EQ(client.connect(server, 50), 1);
            ASSERT_EQ(vncQueueKeyEvent(&client.s, 1, 0x61), 1) << "queued while the link is up";
            EXPECT_EQ(vncLinkState(&client.s, nullptr, 0), kVncLinkUp);
            if (c.shutWrite) {
                ASSERT_EQ(shutdown(client.s.socketFd, SHUT_WR), 0);
            }
            ASSERT_EQ(vncStartSession(&client.s), 1);
            EXPECT_TRUE(threadEnds(client.s));
        });
        char reason[256] = "untouched";
        EXPECT_EQ(vncLinkState(&client.s, reason, sizeof reason), c.state);
        EXPECT_STREQ(reason, c.reason);
        char cut[8];
        vncLinkState(&client.s, cut, sizeof cut);
        EXPECT_EQ(std::string(cut), std::string(c.reason).substr(0, 7)) << "cut to its size";
        const int queued = client.s.outLength;
        EXPECT_EQ(vncQueueKeyEvent(&client.s, 1, 0x62), 0);
        EXPECT_EQ(vncQueuePointerEvent(&client.s, 1, 10, 10), 0);
        EXPECT_EQ(client.s.outLength, queued);
    }
    VncSession blank{};
    EXPECT_EQ(vncLinkState(&blank, nullptr, 0), kVncLinkUp);
    EXPECT_EQ(vncLinkState(nullptr, nullptr, 0), kVncLinkUp);
}

// The client's own side is shut for writing, so every send fails while the socket
// never turns readable: the first failure is logged, once, the queue is emptied and the
// thread ends.
// A reset from the server cannot stand in for this: it makes the socket readable first,
// and the thread then ends in its read without sending.
TEST(ClientThread, FailedSendsAreLoggedAndRaiseNoSignal) {
    struct Case {
        bool queued;
        const char *output;
    };
    const Case cases[] = {
        {true, ">>> Error: vncClientThread: Write error on client-to-server data.\n"},
        {false, ">>> Error: vncClientThread: Write error on update request.\n"},
    };
    signal(SIGPIPE, SIG_DFL);  // a send that raised it would end the test program
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queued ? "with queued input" : "with an empty queue");
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight));
        server.start();
        Client client;
        ASSERT_EQ(client.connect(server, 100), 1);
        if (c.queued) {
            ASSERT_EQ(vncQueueKeyEvent(&client.s, 1, 0x63), 1);
        }
        ASSERT_EQ(shutdown(client.s.socketFd, SHUT_WR), 0);
        std::string output = captureStdout([&] {
            ASSERT_EQ(vncStartSession(&client.s), 1);
            EXPECT_TRUE(threadEnds(client.s));
        });
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(client.s.running, 0);
        EXPECT_EQ(client.s.outLength, 0);
    }
}

// A server that completes the handshake and then never reads, so the client's sends
// back up until they block.
class SilentServer {
  public:
    SilentServer() {
        listenFd_ = loopbackListen(0, 1, &port_);
        if (listenFd_ < 0)
            ADD_FAILURE() << "SilentServer: no loopback listener";
        // A small window fills quickly. The connection takes it from the listener when
        // the client's connect arrives, which comes after this.
        int small = 4096;
        setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        thread_ = std::thread([this] {
            pollfd entry = {listenFd_, POLLIN, 0};
            if (poll(&entry, 1, 10000) <= 0)
                return;
            clientFd_ = accept(listenFd_, nullptr, nullptr);
            Bytes handshake = serverHandshake(kWidth, kHeight);
            if (clientFd_ >= 0)
                ::send(clientFd_, handshake.data(), handshake.size(), MSG_NOSIGNAL);
        });
    }
    ~SilentServer() {
        thread_.join();
        if (clientFd_ >= 0)
            close(clientFd_);
        close(listenFd_);
    }
    int port() const { return port_; }

  private:
    int listenFd_ = -1;
    int clientFd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Fills the client's send buffer without blocking this thread, down to the last byte
// that fits the tail segment; returns the bytes it added. The receiving thread's next
// send then blocks, until room reappears.
size_t fillSendBuffer(int fd) {
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    static const uint8_t junk[4096] = {};
    size_t added = 0;
    for (size_t size = sizeof junk; size > 0; size /= 4)
        for (ssize_t sent; (sent = send(fd, junk, size, MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
            added += size_t(sent);
    return added;
}

// Room reappears once or twice after the first fill, while the peer's kernel squeezes
// what it already holds; fills until none has come for several polls in a row.
bool fillUntilSettled(int fd) {
    int quietPolls = 0;
    return waitFor([&] {
        quietPolls = fillSendBuffer(fd) == 0 ? quietPolls + 1 : 0;
        return quietPolls >= 8;
    });
}

enum class State { Waiting, Sending, Decoding, ServerGone };

const char *stateName(const testing::TestParamInfo<State> &info) {
    switch (info.param) {
    case State::Waiting:
        return "Waiting";
    case State::Sending:
        return "Sending";
    case State::Decoding:
        return "Decoding";
    case State::ServerGone:
        return "ServerGone";
    }
    return "";
}

class Teardown : public testing::TestWithParam<State> {};

// Every round opens a session, brings the thread into the state (every other round
// closes at once instead, whatever the thread is doing then), and closes: the close
// returns, logs nothing and leaves a blank record.
TEST_P(Teardown, CloseNeverHangsAndLogsNothing) {
    // A thread whose server has gone is watched only for its end, which the emulator shows too.
    if (const char *emulator = testEmulator(); emulator != nullptr && GetParam() != State::ServerGone)
        GTEST_SKIP() << "under " << emulator
                     << " the kernel shows the emulator's system calls, not the receiving thread's";
    const int rounds = 50;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const bool reachState = round % 2 == 1;
        std::unique_ptr<ScriptedServer> scripted;
        std::unique_ptr<SilentServer> silent;
        int port;
        if (GetParam() == State::Sending) {
            silent = std::make_unique<SilentServer>();
            port = silent->port();
        } else {
            scripted = std::make_unique<ScriptedServer>();
            // clang-format off
            // Decoding: half of a full-screen Raw rectangle, so the decoder waits for the rest.
            const Bytes halfRectangle = Builder()
                                            .u8(kMsgFramebufferUpdate)
                                            .u8(0)                                   // padding
                                            .u16(1)                                  // one rectangle
                                            .rect(0, 0, kWidth, kHeight, kEncodingRaw)
                                            .fill(size_t(kWidth) * kHeight * kBytesPerPixel / 2, 0x5A)
                                            .bytes;
            // clang-format on
            scripted->send(Builder()
                               .append(serverHandshake(kWidth, kHeight))
                               .append(GetParam() == State::Decoding ? halfRectangle : Bytes())
                               .bytes);
            if (GetParam() == State::ServerGone)
                scripted->expect(kHandshakeBytes).close();
            scripted->start();
            port = scripted->port();
        }

        VncSession s{};
        std::set<pid_t> before = tasks();
        // Sending: in every other such round input is queued before the thread starts, so
        // the send that blocks is its first flush rather than an update request.
        const bool queued = GetParam() == State::Sending && round % 4 == 1;
        std::string output = captureStdout([&] {
            ASSERT_EQ(connectLoopback(&s, port, "raw", "", 100), 1);
            if (GetParam() == State::Sending) {
                if (queued) {
                    ASSERT_TRUE(fillUntilSettled(s.socketFd));
                    ASSERT_EQ(vncQueueKeyEvent(&s, 1, 0x64), 1);
                } else {
                    fillSendBuffer(s.socketFd);
                }
            }
            ASSERT_EQ(vncStartSession(&s), 1);
            pid_t receiver = newTask(before);
            // Only a thread whose server has gone may have ended already.
            if (GetParam() != State::ServerGone) {
                ASSERT_NE(receiver, -1) << "no receiving thread found";
            }
            if (reachState) {
                bool reached = false;
                switch (GetParam()) {
                case State::Waiting:
                    reached = waitFor([&] { return blockedIn(receiver, SYS_ppoll); });
                    break;
                case State::Sending:
                    reached = waitFor([&] {
                        fillSendBuffer(s.socketFd);
                        return blockedIn(receiver, SYS_sendto, s.socketFd);
                    });
                    break;
                case State::Decoding:
                    reached = waitFor([&] { return blockedIn(receiver, SYS_recvfrom, s.socketFd); });
                    break;
                case State::ServerGone:
                    reached = receiver == -1 || waitFor([&] { return !taskExists(receiver); });
                    break;
                }
                EXPECT_TRUE(reached) << "the receiving thread never reached the state";
            }
            closeWithin(s);
        });
        EXPECT_EQ(output, "");
        EXPECT_EQ(s.thread, nullptr);
        EXPECT_EQ(s.mutex, nullptr);
        EXPECT_EQ(s.socketFd, 0);
        if (GetParam() != State::ServerGone) {
            EXPECT_EQ(s.linkState, kVncLinkUp) << "a stop asked for is no lost link";
        }
        vncCloseSession(&s);  // after a failed assertion above
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadState, Teardown,
                         testing::Values(State::Waiting, State::Sending, State::Decoding, State::ServerGone),
                         stateName);

}  // namespace
