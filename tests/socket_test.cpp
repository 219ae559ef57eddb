// The socket primitives over real socket pairs: the exact read and the session's buffered
// reader, the readiness wait and the error log.
#include "core/internal.h"
#include "core/log.h"
#include "io/reader.h"
#include "io/socket.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Transport {
    Stream,   // AF_UNIX stream pair: writes before the read may arrive in one piece
    Packets,  // AF_UNIX seqpacket pair: every recv returns exactly one of the peer's sends
    Tcp,      // loopback TCP, as against a real server
};

// An unconnected pair made connected: fds[0] is the reader's end, fds[1] the peer's.
void makePair(Transport transport, int fds[2]) {
    if (transport != Transport::Tcp) {
        int type = transport == Transport::Stream ? SOCK_STREAM : SOCK_SEQPACKET;
        ASSERT_EQ(socketpair(AF_UNIX, type, 0, fds), 0);
        return;
    }
    ASSERT_TRUE(loopbackPair(fds));
}

// A session record made by the builder around the reader's end of a socket pair, as the
// receiving side sees it; unbuffered takes its receive buffer away.
struct Reader {
    VncSession session{};
    int peer = -1;

    explicit Reader(Transport transport = Transport::Stream, bool buffered = true) {
        int fds[2] = {-1, -1};
        makePair(transport, fds);
        EXPECT_EQ(vncBuildSession(&session, 16, 16, 12), 1);
        session.socketFd = fds[0];
        peer = fds[1];
        if (!buffered) {
            free(session.internals->receiveBuffer);
            session.internals->receiveBuffer = nullptr;
        }
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() {
        vncCloseSession(&session);
        closePeer();
    }
    // One send per call, so a packet pair delivers it as one piece.
    void send(const Bytes &bytes) {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void closePeer() {
        if (peer >= 0)
            close(peer);
        peer = -1;
    }
    // Abortive close: the reader gets a connection reset after the data already sent.
    void resetPeer() {
        linger option = {1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        closePeer();
    }
    // A quiet peer then makes the reader's next receive fail instead of block; tests that
    // expect no wait set it too, so that a lost byte fails them instead of hanging them.
    void limitReceiveWait(int milliseconds) {
        timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
        setsockopt(session.socketFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
};

// Bytes 0, 1, 2, ... (mod 251, so that no 256-byte period hides a misplaced block).
Bytes pattern(size_t count, size_t from = 0) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; i++)
        bytes[i] = uint8_t((from + i) % 251);
    return bytes;
}

// The readers that promise vncReadExact's results.
enum class ReadPath { Exact, Buffered, Unbuffered };

int readThrough(ReadPath path, Reader &reader, void *buffer, int count) {
    if (path == ReadPath::Exact)
        return vncReadExact(reader.session.socketFd, buffer, count, 0);
    return vncReceive(&reader.session, buffer, count);
}

enum class Ending { StaysOpen, Close, ReceiveFails, Reset };

struct ReadCase {
    const char *name;
    Transport transport;
    std::vector<Bytes> pieces;  // sent by the peer before the read, one send each
    Ending ending;
    int count;       // bytes wanted
    int result;      // what the read returns
    size_t arrived;  // bytes that must be at the start of the buffer
};

std::vector<Bytes> oneByteEach(size_t count) {
    std::vector<Bytes> pieces;
    for (size_t i = 0; i < count; i++)
        pieces.push_back(pattern(1, i));
    return pieces;
}

// clang-format off
const ReadCase kReadCases[] = {
    {"all bytes in one piece", Transport::Stream, {pattern(12)}, Ending::StaysOpen, 12, 12, 12},
    {"more waiting than wanted", Transport::Stream, {pattern(40)}, Ending::StaysOpen, 12, 12, 12},
    {"several pieces", Transport::Packets, {pattern(5), pattern(4, 5), pattern(3, 9)},
     Ending::StaysOpen, 12, 12, 12},
    {"one byte at a time", Transport::Packets, oneByteEach(100), Ending::StaysOpen, 100, 100, 100},
    {"peer closes after 5 of 12", Transport::Stream, {pattern(5)}, Ending::Close, 12, 5, 5},
    {"peer closes before anything", Transport::Stream, {}, Ending::Close, 12, 0, 0},
    {"peer closes over TCP after 5 of 12", Transport::Tcp, {pattern(5)}, Ending::Close, 12, 5, 5},
    {"receive fails after 3 of 8", Transport::Stream, {pattern(3)}, Ending::ReceiveFails, 8, -1, 3},
    {"connection reset after 3 of 8", Transport::Tcp, {pattern(3)}, Ending::Reset, 8, -1, 3},
};
// clang-format on

class ReadResults : public testing::TestWithParam<ReadPath> {};

TEST_P(ReadResults, FollowTheExactReadTable) {
    for (const ReadCase &c : kReadCases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.transport, GetParam() == ReadPath::Buffered);
        for (const Bytes &piece : c.pieces)
            reader.send(piece);
        if (c.ending == Ending::Close)
            reader.closePeer();
        if (c.ending == Ending::Reset)
            reader.resetPeer();
        reader.limitReceiveWait(c.ending == Ending::ReceiveFails ? 100 : 5000);
        Bytes buffer(size_t(c.count), 0xEE);
        EXPECT_EQ(readThrough(GetParam(), reader, buffer.data(), c.count), c.result);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + long(c.arrived)), pattern(c.arrived));
    }
}

// A descriptor that is not open would make any receive fail: a result of 0 shows none
// was made.
TEST_P(ReadResults, CountZeroMakesNoReceive) {
    Reader reader(Transport::Stream, GetParam() == ReadPath::Buffered);
    reader.send(pattern(4));
    uint8_t byte = 0xEE;
    if (GetParam() == ReadPath::Exact) {
        EXPECT_EQ(vncReadExact(-1, &byte, 0, 0), 0);
    } else {
        EXPECT_EQ(vncReceive(&reader.session, &byte, 0), 0);
        EXPECT_EQ(reader.session.internals->recvCalls, 0u);
    }
    EXPECT_EQ(byte, 0xEE);
    uint8_t first = 0xEE;
    EXPECT_EQ(readThrough(GetParam(), reader, &first, 1), 1);
    EXPECT_EQ(first, 0);
}

std::string readPathName(const testing::TestParamInfo<ReadPath> &info) {
    const char *names[] = {"ReadExact", "BufferedReceive", "UnbufferedReceive"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadResults,
                         testing::Values(ReadPath::Exact, ReadPath::Buffered, ReadPath::Unbuffered),
                         readPathName);

TEST(ReceiveBuffer, MessageSplitAcrossRefills) {
    Reader reader(Transport::Packets);
    reader.limitReceiveWait(5000);
    reader.send(pattern(8));      // a 5-byte message, then the first 3 bytes of the next
    reader.send(pattern(12, 8));  // the rest of it and a 5-byte message
    Bytes first(5), second(10), third(5);
    EXPECT_EQ(vncReceive(&reader.session, first.data(), 5), 5);
    EXPECT_EQ(vncBufferedBytes(&reader.session), 3);
    EXPECT_EQ(vncReceive(&reader.session, second.data(), 10), 10);
    EXPECT_EQ(vncReceive(&reader.session, third.data(), 5), 5);
    EXPECT_EQ(first, pattern(5));
    EXPECT_EQ(second, pattern(10, 5));
    EXPECT_EQ(third, pattern(5, 15));
    EXPECT_EQ(reader.session.internals->recvCalls, 2u);
}

TEST(ReceiveBuffer, CloseInsideBufferedDataReturnsWhatArrived) {
    Reader reader;
    reader.send(pattern(10));
    reader.closePeer();
    Bytes head(4), rest(12, 0xEE);
    uint8_t after = 0;
    EXPECT_EQ(vncReceive(&reader.session, head.data(), 4), 4);
    EXPECT_EQ(vncReceive(&reader.session, rest.data(), 12), 6);
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 6), pattern(6, 4));
    EXPECT_EQ(vncReceive(&reader.session, &after, 1), 0);
}

// The part beyond the buffered bytes goes straight into the destination: one recv for
// the 70,000-byte piece, none through the buffer.
TEST(ReceiveBuffer, LargeReadStartsWithBufferedBytes) {
    Reader reader(Transport::Packets);
    reader.limitReceiveWait(5000);
    int size = 256 * 1024;
    setsockopt(reader.peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    reader.send(pattern(100));
    reader.send(pattern(70000, 100));
    reader.send(pattern(30, 70100));
    Bytes head(10), large(70090), tail(30);
    EXPECT_EQ(vncReceive(&reader.session, head.data(), 10), 10);
    EXPECT_EQ(vncReceive(&reader.session, large.data(), 70090), 70090);
    EXPECT_EQ(vncBufferedBytes(&reader.session), 0);
    EXPECT_EQ(vncReceive(&reader.session, tail.data(), 30), 30);
    EXPECT_EQ(head, pattern(10));
    EXPECT_EQ(large, pattern(70090, 10));
    EXPECT_EQ(tail, pattern(30, 70100));
    EXPECT_EQ(reader.session.internals->recvCalls, 3u);
}

// A busy stream fed by a writer thread, read in sizes on both sides of the buffer's.
TEST(ReceiveBuffer, MixedReadSizesKeepTheStreamInOrder) {
    Reader reader;
    reader.limitReceiveWait(5000);
    const size_t total = 1 << 20;
    Bytes stream = pattern(total);
    // Joined however the test ends; the shutdown wakes a writer blocked in send.
    struct Joiner {
        std::thread thread;
        int fd;
        ~Joiner() {
            shutdown(fd, SHUT_RDWR);
            thread.join();
        }
    } writer{std::thread([&reader, &stream] {
                 for (size_t sent = 0; sent < stream.size();) {
                     ssize_t n = ::send(reader.peer, stream.data() + sent,
                                        std::min<size_t>(5000, stream.size() - sent), MSG_NOSIGNAL);
                     if (n <= 0)
                         return;
                     sent += size_t(n);
                 }
             }),
             reader.peer};
    const int sizes[] = {3, 150000, 7, 65536, 65535, 1, 200000, 12, 70000};
    Bytes received;
    for (size_t i = 0; received.size() < total; i++) {
        int want = int(std::min<size_t>(size_t(sizes[i % 9]), total - received.size()));
        Bytes piece(static_cast<size_t>(want));
        ASSERT_EQ(vncReceive(&reader.session, piece.data(), want), want);
        received.insert(received.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(received, stream);
}

TEST(ReceiveBuffer, SmallReadsOnABusyStreamCostFewReceives) {
    Reader reader;
    reader.limitReceiveWait(5000);
    reader.send(pattern(20000));
    Bytes received;
    for (int i = 0; i < 10000; i++) {
        uint8_t pair[2];
        ASSERT_EQ(vncReceive(&reader.session, pair, 2), 2);
        received.insert(received.end(), pair, pair + 2);
    }
    EXPECT_EQ(received, pattern(20000));
    EXPECT_LE(reader.session.internals->recvCalls, 10u);
}

// Moves the reader's socket to a descriptor of 1024 or more, beyond what an fd_set holds.
void moveToHighDescriptor(Reader &reader) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1100) {
        ASSERT_GE(limit.rlim_max, rlim_t(1100)) << "the descriptor limit allows no descriptor of 1024";
        limit.rlim_cur = 1100;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    int high = fcntl(reader.session.socketFd, F_DUPFD, 1024);
    ASSERT_GE(high, 1024);
    close(reader.session.socketFd);
    reader.session.socketFd = high;
}

struct WaitCase {
    const char *name;
    void (*prepare)(Reader &);
    int timeout;        // microseconds
    int sign;           // expected sign of the result
    int minimumWaitMs;  // the wait must have lasted at least this long
};

// clang-format off
const WaitCase kWaitCases[] = {
    {"data waiting", [](Reader &r) { r.send(pattern(1)); }, 5000000, 1, 0},
    {"data waiting, longest timeout", [](Reader &r) { r.send(pattern(1)); }, 1000000, 1, 0},
    {"quiet connection", [](Reader &) {}, 50000, 0, 50},
    {"quiet connection, longest timeout", [](Reader &) {}, 1000000, 0, 1000},
    {"peer closed", [](Reader &r) { r.closePeer(); }, 5000000, 1, 0},
    {"descriptor above 1023 with data",
     [](Reader &r) {
         moveToHighDescriptor(r);
         r.send(pattern(1));
     },
     5000000, 1, 0},
    {"descriptor above 1023, quiet", [](Reader &r) { moveToHighDescriptor(r); }, 50000, 0, 50},
    {"bytes already buffered",
     [](Reader &r) {
         r.send(pattern(10));
         uint8_t two[2];
         vncReceive(&r.session, two, 2);  // the other 8 stay buffered, none on the socket
     },
     5000000, 1, 0},
    {"descriptor not open",
     [](Reader &r) {
         int unused = dup(r.session.socketFd);
         close(unused);
         close(r.session.socketFd);
         r.session.socketFd = unused;
     },
     50000, -1, 0},
};
// clang-format on

TEST(WaitReadable, ResultsFollowTheSocketState) {
    for (const WaitCase &c : kWaitCases) {
        SCOPED_TRACE(c.name);
        Reader reader;
        c.prepare(reader);
        auto start = Clock::now();
        int result = vncWaitReadable(&reader.session, c.timeout);
        auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << "result " << result;
        EXPECT_GE(waitedMs, c.minimumWaitMs);
        if (c.sign < 0)
            reader.session.socketFd = 0;  // nothing of ours to close
    }
}

TEST(WaitReadable, AfterThePeerClosedTheNextReadGetsNothing) {
    Reader reader(Transport::Tcp, false);
    reader.closePeer();
    EXPECT_GT(vncWaitReadable(&reader.session, 1000000), 0);
    uint8_t byte;
    EXPECT_EQ(vncReadExact(reader.session.socketFd, &byte, 1, 0), 0);
}

TEST(LogError, WritesThePrefixThenTheMessage) {
    EXPECT_EQ(captureStdout([] { vncLogError("Could not create socket.\n"); }),
              ">>> Error: Could not create socket.\n");
    EXPECT_EQ(
        captureStdout([] { vncLogError("Read error on server update. Got %i instead of %i.\n", 3, 12); }),
        ">>> Error: Read error on server update. Got 3 instead of 12.\n");
}

TEST(LogError, CutsTheMessageAfter511Characters) {
    std::string text;
    for (int i = 0; i < 600; i++)
        text += char('a' + i % 26);
    EXPECT_EQ(captureStdout([&text] { vncLogError("%s", text.c_str()); }),
              ">>> Error: " + text.substr(0, 511));
}

TEST(LogError, PrintsAPercentSignInAValueUnchanged) {
    EXPECT_EQ(captureStdout([] { vncLogError("No connection to %s:%d\n", "ho%st%n%%x", 5900); }),
              ">>> Error: No connection to ho%st%n%%x:5900\n");
}

TEST(LogError, SessionErrorsStopOnceTeardownAsked) {
    VncSession session{};
    ASSERT_EQ(vncPrepareSession(&session, 12), 1);
    EXPECT_EQ(captureStdout([&session] {
                  vncLogSessionError(&session, "Error on RRE data. Got %i of %i bytes.\n", 4, 8);
              }),
              ">>> Error: Error on RRE data. Got 4 of 8 bytes.\n");
    session.internals->stopRequested.store(1);
    EXPECT_EQ(captureStdout([&session] {
                  vncLogSessionError(&session, "Error on RRE data. Got %i of %i bytes.\n", 4, 8);
              }),
              "");
    vncCloseSession(&session);
}

}  // namespace
