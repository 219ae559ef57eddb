// Hostile servers and broken connections: a stream cut at every byte of the handshake and
// of an update in each encoding, a reset while the client sends, teardown while the
// receiving thread waits, decodes or sends, the size guards, and the inputs that the fuzz
// targets once found harmful.
#include "../fuzz/feed.h"
#include "../fuzz/session_feed.h"
#include "../fuzz/tls_feed.h"
#include "core/pixels.h"
#include "loopback_session.h"
#include "real_server.h"
#include "scripted_server.h"
#include "stream_session.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Ends the whole run when an armed deadline passes: a client that hangs on a broken
// stream is a failure, not a stuck test. One thread watches every deadline.
class Watchdog {
  public:
    static Watchdog &instance() {
        static Watchdog watchdog;
        return watchdog;
    }
    void arm(const std::string &what, int timeoutMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        armed_ = true;
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

  private:
    Watchdog() {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::lock_guard<std::mutex> lock(mutex_);
                if (armed_ && std::chrono::steady_clock::now() > deadline_) {
                    fprintf(stderr, "%s did not return in time\n", what_.c_str());
                    std::abort();
                }
            }
        }).detach();
    }
    std::mutex mutex_;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
};

// Runs fn, which must return within timeoutMs.
template <typename Fn> void bounded(const std::string &what, Fn fn, int timeoutMs = 10000) {
    Watchdog::instance().arm(what, timeoutMs);
    fn();
    Watchdog::instance().disarm();
}

// One step of a stream: its length in bytes and the line the client writes when the
// stream ends inside it. The format takes the bytes of the step that did arrive and the
// step's length; an empty format means that the client stops without a line.
struct Step {
    size_t length;
    const char *format;
};

// The line expected when the stream ends after `cut` bytes; empty once all steps arrived.
std::string expectedLine(const std::vector<Step> &steps, size_t cut) {
    size_t start = 0;
    for (const Step &step : steps) {
        if (cut < start + step.length) {
            if (step.format[0] == '\0')
                return "";
            char line[512];
            snprintf(line, sizeof line, step.format, int(cut - start), int(step.length));
            return ">>> Error: " + std::string(line);
        }
        start += step.length;
    }
    return "";
}

size_t totalLength(const std::vector<Step> &steps) {
    size_t total = 0;
    for (const Step &step : steps)
        total += step.length;
    return total;
}

Bytes prefix(const Bytes &bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + long(length)); }

// ---- the handshake, cut at every byte ----

struct HandshakeCase {
    const char *name;
    Bytes stream;             // everything the server sends
    std::vector<Step> steps;  // the same bytes, step by step
};

// clang-format off
std::vector<HandshakeCase> handshakeCases() {
    Bytes v38 = serverHandshake(40, 20, "test");
    Bytes v33 = Builder()
        .text("RFB 003.003\n")
        .u32(2)                                    // security type: VNC authentication
        .fill(16, 0x5A)                            // challenge
        .u32(0)                                    // SecurityResult: OK
        .append(Bytes(v38.begin() + 18, v38.end()))  // ServerInit and name
        .bytes;
    // VeNCrypt with no TLS subtype offered: VNC authentication inside it, in the clear.
    Bytes veNCrypt = Builder()
        .text("RFB 003.008\n")
        .u8(1).u8(19)                              // one security type: VeNCrypt
        .u8(0).u8(2)                               // VeNCrypt 0.2
        .u8(0)                                     // the client's 0.2 accepted
        .u8(2).u32(256).u32(2)                     // subtypes: Plain (never taken), VncAuth
        .fill(16, 0x5A)                            // challenge
        .u32(0)                                    // SecurityResult: OK
        .append(Bytes(v38.begin() + 18, v38.end()))  // ServerInit and name
        .bytes;
    const char *version = "Read error on server version.\n";
    const char *serverInfo = "Read error in server info (%i)\n";
    const char *name = "Read error on desktop name.\n";
    return {
        {"v38-none", v38, {
            {12, version},
            {1, "Read error on security type select. Expected 1 Byte for security type length.\n"},
            {1, "Security: Invalid.\n"},                      // the list ends before its type
            {4, "Read error on security result.\n"},
            {24, serverInfo},
            {4, name}}},
        {"v38-vencrypt-vncauth", veNCrypt, {
            {12, version},
            {1, "Read error on security type select. Expected 1 Byte for security type length.\n"},
            {1, "Security: Invalid.\n"},
            {2, "Read error on VeNCrypt version.\n"},
            {1, "Read error on VeNCrypt version ack.\n"},
            {1, "Read error on VeNCrypt subtype count.\n"},
            {8, "Read error on VeNCrypt subtypes.\n"},
            {16, "Read error on security handshaking.\n"},
            {4, "Read error on security result.\n"},
            {24, serverInfo},
            {4, name}}},
        {"v33-vncauth", v33, {
            {12, version},
            {4, "Read error on security type read.\n"},
            {16, "Read error on security handshaking.\n"},
            {4, "Read error on security result.\n"},
            {24, serverInfo},
            {4, name}}},
    };
}
// clang-format on

class HandshakeCut : public testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeCut, EveryByteOffsetEndsWithTheTextOfItsStep) {
    const HandshakeCase &c = GetParam();
    ASSERT_EQ(totalLength(c.steps), c.stream.size());
    for (size_t cut = 0; cut <= c.stream.size(); cut++) {
        ScriptedServer server;
        server.send(prefix(c.stream, cut)).close();
        server.start();
        VncSession session{};
        int opened = 0;
        std::string out;
        bounded("open cut at " + std::to_string(cut), [&] {
            out = captureStdout(
                [&] { opened = connectLoopback(&session, server.port(), "raw", "secret", 12); });
        });
        EXPECT_EQ(out, expectedLine(c.steps, cut)) << c.name << " cut at " << cut;
        EXPECT_EQ(opened, cut == c.stream.size() ? 1 : 0) << c.name << " cut at " << cut;
        vncCloseSession(&session);
    }
}

INSTANTIATE_TEST_SUITE_P(Fault, HandshakeCut, testing::ValuesIn(handshakeCases()),
                         [](const testing::TestParamInfo<HandshakeCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// ---- a FramebufferUpdate, cut at every byte ----

constexpr int kWidth = 40;
constexpr int kHeight = 20;

// The update that every case sends: a complete 2 x 1 Raw rectangle that is committed
// first, then the rectangle of the encoding under test.
const SDL_Rect kFirstRect = {30, 18, 2, 1};

struct UpdateCase {
    const char *name;
    Bytes rect;               // header and data of the second rectangle
    std::vector<Step> steps;  // its data, step by step (after its 12-byte header)
    bool commits;             // a complete rectangle reaches the framebuffer (the cursor's does not)
};

// clang-format off
std::vector<UpdateCase> updateCases() {
    const char *hextileHeader = "Error on Hextile header. Got %i of %i bytes.\n";
    const char *pixelData = "Error on pixel data. Got %i of %i bytes.\n";
    Builder hextile;
    hextile.rect(0, 0, 20, 17, 5)                            // tiles 16x16, 4x16, 16x1, 4x1
        .u8(1).fill(16 * 16 * 4, 0x40)                       // raw 16 x 16: one read
        .u8(1).fill(4 * 16 * 4, 0x80)                        // raw 4 x 16: sixteen row reads
        .u8(2 | 4 | 8).pixel(0x202020).pixel(0xE0E0E0)      // background, foreground
        .u8(2).u8(0x00).u8(0x30).u8(0x51).u8(0x00)          // two plain subrectangles
        .u8(8 | 16).u8(2)                                    // two coloured subrectangles
        .pixel(0xFF00FF).u8(0x00).u8(0x10)
        .pixel(0x00FFFF).u8(0x40).u8(0x30);
    Builder cursor;
    cursor.rect(3, 4, 9, 2, -239);                           // hotspot (3, 4), 9 x 2
    for (int i = 0; i < 18; i++)
        cursor.pixel(0x00102030u + uint32_t(i));
    cursor.u8(0xA0).u8(0x80).u8(0xFF).u8(0x00);              // two mask bytes a row
    return {
        {"raw", Builder().rect(5, 5, 3, 2, 0).fill(24, 0x11).bytes,
         {{24, pixelData}}, true},
        {"copyrect", Builder().rect(10, 10, 4, 4, 1).u16(0).u16(0).bytes,
         {{4, "Error on copyrect data. Got %i of %i bytes.\n"}}, true},
        {"rre", Builder().rect(4, 4, 20, 10, 2)
                    .u32(2).pixel(0x112233)                  // subrectangles, background
                    .pixel(0xFF0000).u16(1).u16(1).u16(5).u16(3)
                    .pixel(0x00FF00).u16(18).u16(8).u16(10).u16(10).bytes,
         {{8, "Error on RRE header. Got %i of %i bytes.\n"},
          {12, "Error on RRE data. Got %i of %i bytes.\n"},
          {12, "Error on RRE data. Got %i of %i bytes.\n"}}, true},
        {"corre", Builder().rect(0, 0, 16, 16, 4)
                      .u32(2).pixel(0x445566)
                      .pixel(0x0000FF).u8(2).u8(3).u8(4).u8(5)
                      .pixel(0xFFFF00).u8(12).u8(12).u8(8).u8(8).bytes,
         {{8, "Error on CoRRE header. Got %i of %i bytes.\n"},
          {8, "Error on CoRRE data. Got %i of %i bytes.\n"},
          {8, "Error on CoRRE data. Got %i of %i bytes.\n"}}, true},
        {"hextile", hextile.bytes,
         {{1, hextileHeader}, {1024, pixelData},
          {1, hextileHeader}, {256, pixelData},
          {1, hextileHeader},
          {4, "Error on Hextile background. Got %i of %i bytes.\n"},
          {4, "Error on Hextile foreground. Got %i of %i bytes.\n"},
          {1, "Error on Hextile subrects. Got %i of %i bytes.\n"},
          {2, "Error on Hextile subrect data. Got %i of %i bytes.\n"},
          {2, "Error on Hextile subrect data. Got %i of %i bytes.\n"},
          {1, hextileHeader},
          {1, "Error on Hextile subrects. Got %i of %i bytes.\n"},
          {6, "Error on Hextile color subrect data. Got %i of %i bytes.\n"},
          {6, "Error on Hextile color subrect data. Got %i of %i bytes.\n"}}, true},
        {"cursor", cursor.bytes,
         {{72, "Error on cursor data. Got %i of %i bytes.\n"},
          {4, "Error on cursor mask. Got %i of %i bytes.\n"}}, false},
    };
}
// clang-format on

const char *const kRectHeaderLine = "Read error on server rectangle. Got %i instead of %i.result,\n";

// The whole message's steps: type byte, update header, the first rectangle, the second.
std::vector<Step> updateSteps(const UpdateCase &c) {
    std::vector<Step> steps = {
        {1, ""},
        {3, "Read error on server update. Got %i instead of %i.\n"},
        {12, kRectHeaderLine},
        {8, "Error on pixel data. Got %i of %i bytes.\n"},
        {12, kRectHeaderLine},
    };
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    return steps;
}

// clang-format off
Bytes updateStream(const UpdateCase &c) {
    return Builder()
        .u8(0).u8(0).u16(2)                                   // FramebufferUpdate, 2 rectangles
        .rect(uint16_t(kFirstRect.x), uint16_t(kFirstRect.y), kFirstRect.w, kFirstRect.h, 0)
        .pixel(0x00000001).pixel(0x00000002)
        .append(c.rect)
        .bytes;
}
// clang-format on

bool inside(const SDL_Rect &r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

constexpr uint32_t kCursorBefore = 0x01020304;  // what the cursor surface holds before

// The stream ends after `cut` bytes, in an orderly close or with a reset. Checks the line,
// the result, and that nothing of a rectangle that did not arrive whole was committed.
void checkCut(const UpdateCase &c, const Bytes &bytes, const std::vector<Step> &steps, size_t cut,
              bool reset) {
    const size_t firstDone = 1 + 3 + 12 + 8;  // the first rectangle has been committed
    const bool complete = cut == bytes.size();
    std::string where = std::string(c.name) + (reset ? " reset at " : " cut at ") + std::to_string(cut);
    StreamSession stream(kWidth, kHeight);
    stream.fillPattern();
    stream.fillCursor(kCursorBefore);
    stream.send(prefix(bytes, cut));
    if (reset)
        stream.reset();
    else
        stream.close();
    int result = -1;
    std::string out;
    bounded(where, [&] { result = stream.process(&out); });
    if (!reset) {
        EXPECT_EQ(out, expectedLine(steps, cut)) << where;
    } else if (!complete) {
        // A failed receive reports -1 as what it got; the step's text is the same.
        std::string expected = expectedLine(steps, cut);
        EXPECT_EQ(out.empty(), expected.empty()) << where << ": " << out;
        EXPECT_EQ(out.substr(0, out.find(" Got ")), expected.substr(0, expected.find(" Got "))) << where;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), expected.empty() ? 0 : 1) << where;
    }
    EXPECT_EQ(result, complete ? 1 : 0) << where;

    const VncSession &s = stream.session;
    EXPECT_EQ(s.fbUpdated, cut >= firstDone ? 1 : 0) << where;
    if (cut >= firstDone && !(complete && c.commits)) {
        EXPECT_EQ(s.updateRect.x, kFirstRect.x) << where;
        EXPECT_EQ(s.updateRect.y, kFirstRect.y) << where;
        EXPECT_EQ(s.updateRect.w, kFirstRect.w) << where;
        EXPECT_EQ(s.updateRect.h, kFirstRect.h) << where;
    }
    // Outside the first rectangle the framebuffer keeps its earlier picture until the
    // second rectangle has arrived whole; the cursor image until the cursor has.
    if (!complete || !c.commits) {
        int changed = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                if (!inside(kFirstRect, x, y) && stream.pixel(x, y) != StreamSession::patternPixel(x, y))
                    changed++;
        EXPECT_EQ(changed, 0) << where << ": framebuffer pixels changed";
    }
    if (!complete) {
        int changed = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++)
                if (stream.cursorPixel(x, y) != kCursorBefore)
                    changed++;
        EXPECT_EQ(changed, 0) << where << ": the cursor image changed";
    }
}

class UpdateCut : public testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateCut, EveryByteOffsetEndsWithTheDecodersTextAndCommitsNothingOfTheBrokenRectangle) {
    const UpdateCase &c = GetParam();
    Bytes bytes = updateStream(c);
    std::vector<Step> steps = updateSteps(c);
    ASSERT_EQ(totalLength(steps), bytes.size());
    for (size_t cut = 0; cut <= bytes.size() && !testing::Test::HasFailure(); cut++)
        checkCut(c, bytes, steps, cut, false);
    // A reset instead of a close, at the first, second and last byte of every step.
    size_t start = 0;
    for (const Step &step : steps) {
        for (size_t cut : {start, start + 1, start + step.length - 1})
            if (cut < start + step.length && !testing::Test::HasFailure())
                checkCut(c, bytes, steps, cut, true);
        start += step.length;
    }
}

INSTANTIATE_TEST_SUITE_P(Fault, UpdateCut, testing::ValuesIn(updateCases()),
                         [](const testing::TestParamInfo<UpdateCase> &info) { return info.param.name; });

// ---- sizes that SDL 1.2 cannot hold ----

// SDL 1.2 keeps a surface's pitch in 16 bits and refuses widths from 16384 on; the pitch
// times the height is an int. A ServerInit beyond either ends the open cleanly.
TEST(SizeGuard, ServerInitSizesBeyondSdlEndTheOpenWithTheFramebufferText) {
    struct Case {
        uint16_t width, height;
    };
    const Case cases[] = {
        {16384, 1},      // pitch 65536 does not fit 16 bits
        {65535, 65535},  // neither pitch nor size
        {16383, 32771},  // pitch 65532 fits, pitch x height exceeds an int
    };
    for (const Case &c : cases) {
        ScriptedServer server;
        server.send(serverHandshake(c.width, c.height)).expect(clientHandshakeLength(1) - 10);
        server.start();
        VncSession session{};
        int opened = -1;
        std::string out;
        bounded("open of a huge framebuffer", [&] {
            out = captureStdout([&] { opened = connectLoopback(&session, server.port(), "raw", "", 12); });
        });
        EXPECT_EQ(opened, 0) << c.width << " x " << c.height;
        EXPECT_EQ(out, ">>> Error: Could not create framebuffer.\n") << c.width << " x " << c.height;
        EXPECT_EQ(session.framebuffer, nullptr);
        vncCloseSession(&session);
    }
}

TEST(SizeGuard, SurfacesAreRefusedWhereSdlWouldWrapTheirSize) {
    VncSession session{};
    ASSERT_EQ(vncBuildSession(&session, 16, 16, 12), 1);
    struct Case {
        int width, height;
        bool made;
    };
    const Case cases[] = {
        {16383, 1, true},      {16384, 1, false},     {65535, 1, false}, {1, 65535, true},
        {16383, 32771, false}, {65535, 65535, false}, {-1, 1, false},    {1, -1, false},
    };
    for (const Case &c : cases) {
        SDL_Surface *surface = vncCreateSurface(&session, c.width, c.height, 0);
        EXPECT_EQ(surface != nullptr, c.made) << c.width << " x " << c.height;
        if (surface != nullptr) {
            EXPECT_EQ(surface->pitch, c.width * 4);
            SDL_FreeSurface(surface);
        }
    }
    vncCloseSession(&session);
}

// Whatever a rectangle header says, the scratch surface is never larger than the
// framebuffer: sizes beyond it are bounded before anything is made or read.
TEST(SizeGuard, ScratchSurfaceStaysWithinTheFramebufferForAnyRectangleSize) {
    const uint16_t sizes[] = {0, 1, kWidth, kWidth + 1, 0x7FFF, 0x8000, 0xFFFF};
    for (uint16_t w : sizes)
        for (uint16_t h : sizes) {
            StreamSession stream(kWidth, kHeight);
            // A RRE rectangle: one fill of the whole scratch surface, whatever its size.
            stream.send(updateHeader(1).rect(0xFFFF, 0xFFFF, w, h, 2).u32(0).pixel(7).bytes);
            int result = 0;
            bounded("a rectangle of any size", [&] { result = stream.process(); });
            EXPECT_EQ(result, 1) << w << " x " << h;
            ASSERT_NE(stream.session.scratch, nullptr);
            EXPECT_LE(stream.session.scratch->w, kWidth) << w << " x " << h;
            EXPECT_LE(stream.session.scratch->h, kHeight) << w << " x " << h;
        }
}

// ---- the fuzz targets' seeds and the inputs they once found harmful ----

std::vector<std::string> filesIn(const std::string &directory) {
    std::vector<std::string> files;
    if (DIR *dir = opendir(directory.c_str())) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(directory + "/" + entry->d_name);
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The inputs of one target: its seed corpus and its kept regressions.
std::vector<std::string> fuzzInputs(const std::string &target) {
    std::vector<std::string> files = filesIn(FERNVIEW_SOURCE_DIR "/fuzz/corpus/" + target);
    std::vector<std::string> kept = filesIn(FERNVIEW_SOURCE_DIR "/fuzz/regressions/" + target);
    files.insert(files.end(), kept.begin(), kept.end());
    return files;
}

Bytes readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The same runs as the fuzz targets', here under the unit builds' sanitizers.
TEST(FuzzInputs, MessageInputsAreHandledToTheirEnd) {
    std::vector<std::string> inputs = fuzzInputs("message");
    EXPECT_FALSE(inputs.empty());
    for (const std::string &path : inputs) {
        Bytes input = readFile(path);
        bounded(path, [&] { captureStdout([&] { feedMessages(input.data(), input.size()); }); });
    }
}

TEST(FuzzInputs, HandshakeInputsAreHandledToTheirEnd) {
    FeedListener listener;
    ASSERT_EQ(listener.open(), 1);
    std::vector<std::string> inputs = fuzzInputs("handshake");
    EXPECT_FALSE(inputs.empty());
    for (const std::string &path : inputs) {
        Bytes input = readFile(path);
        bounded(path, [&] { captureStdout([&] { feedHandshake(&listener, input.data(), input.size()); }); });
    }
}

// The message target's inputs (the session target's seeds) and the session target's kept
// ones through the receiving thread, its workers and the viewer's side.
TEST(FuzzInputs, SessionInputsLeaveWhatTheReadingThreadAloneLeaves) {
    std::vector<std::string> inputs = fuzzInputs("message");
    std::vector<std::string> kept = filesIn(FERNVIEW_SOURCE_DIR "/fuzz/regressions/session");
    inputs.insert(inputs.end(), kept.begin(), kept.end());
    for (const std::string &path : inputs) {
        Bytes input = readFile(path);
        bounded(path, [&] { captureStdout([&] { feedSession(input.data(), input.size()); }); });
    }
}

TEST(FuzzInputs, TlsInputsAreHandledToTheirEnd) {
    FeedListener listener;
    tlsFeedServe(&listener);
    ASSERT_EQ(listener.open(), 1);
    std::vector<std::string> inputs = fuzzInputs("tls");
    EXPECT_FALSE(inputs.empty());
    for (const std::string &path : inputs) {
        Bytes input = readFile(path);
        bounded(path, [&] { captureStdout([&] { feedTls(&listener, input.data(), input.size()); }); });
    }
}

// ---- resets and teardown while the receiving thread is busy ----

// Opens a session on the scripted server (already started) and starts its thread.
int openThreaded(VncSession *session, int port, int frameRate) {
    return connectLoopback(session, port, "raw", "", frameRate) && vncStartSession(session);
}

// A server on loopback driven by the test: it plays a greeting, reads the client's
// handshake, plays what comes after, and then either keeps reading what the client sends
// or never reads again (a deaf server, whose window closes), until the test resets the
// connection or the server ends.
struct LoopbackServer {
    FeedListener listener;              // the listening socket and its port
    std::thread thread;                 // the server's side of the connection
    std::atomic<bool> stop{false};      // end the server
    std::atomic<bool> resetNow{false};  // reset the connection
    int fd = -1;                        // the accepted connection; server thread only

    void start(const Bytes &greeting, size_t clientBytes, const Bytes &after, bool reads) {
        ASSERT_EQ(listener.open(), 1);
        // Accepted sockets inherit a small buffer, and with it a small window.
        int small = 2048;
        setsockopt(listener.listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        thread = std::thread([this, greeting, clientBytes, after, reads] {
            while (fd < 0 && !stop) {
                pollfd entry = {listener.listenFd, POLLIN, 0};
                if (poll(&entry, 1, 10) > 0)
                    fd = accept(listener.listenFd, nullptr, nullptr);
            }
            if (fd < 0)
                return;
            sendAll(greeting);
            size_t got = 0;
            uint8_t sink[4096];
            while (got < clientBytes && !stop) {
                ssize_t n = recv(fd, sink, std::min(sizeof sink, clientBytes - got), 0);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            sendAll(after);
            while (!stop && !resetNow) {
                pollfd entry = {fd, POLLIN, 0};
                if (reads && poll(&entry, 1, 5) > 0)
                    recv(fd, sink, sizeof sink, 0);
                else if (!reads)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (resetNow) {
                linger hard = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(fd);
                fd = -1;
            }
        });
    }
    void sendAll(const Bytes &bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }
    void reset() { resetNow = true; }
    ~LoopbackServer() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
        listener.close();
    }
};

// What a session may write when its server resets the connection: nothing when a read
// finds the reset (a failed type byte says nothing), else the one line of the failed send.
bool acceptableResetOutput(const std::string &out) {
    const std::string flush = ">>> Error: vncClientThread: Write error on client-to-server data.\n";
    const std::string request = ">>> Error: vncClientThread: Write error on update request.\n";
    return out.empty() || out == flush || out == request;
}

TEST(Reset, ServerResetWhileTheClientSendsEndsTheThreadWithOneLineAndKeepsThePicture) {
    std::mt19937 random(7);
    const uint32_t colour = 0x00336699;
    Builder picture;
    picture.u8(0).u8(0).u16(1).rect(0, 0, kWidth, kHeight, 0);  // one Raw rectangle, all of it
    for (int i = 0; i < kWidth * kHeight; i++)
        picture.pixel(colour);
    for (int round = 0; round < 8; round++) {
        LoopbackServer server;
        server.start(serverHandshake(kWidth, kHeight), clientHandshakeLength(1), picture.bytes, true);
        VncSession session{};
        std::string out = captureStdout([&] {
            ASSERT_EQ(connectLoopback(&session, server.listener.port, "raw", "", 100), 1);
            ASSERT_EQ(vncStartSession(&session), 1);
            SDL_Surface *view = SDL_CreateRGBSurface(SDL_SWSURFACE, kWidth, kHeight, 32, session.redMask,
                                                     session.greenMask, session.blueMask, 0);
            EXPECT_TRUE(waitFor([&] { return vncTakeUpdate(&session, view, nullptr) == 1; }));
            EXPECT_EQ(wirePixel(static_cast<uint32_t *>(view->pixels) + kWidth * kHeight - 1), colour);
            SDL_FreeSurface(view);
            // Keep the queue busy, reset the connection on the way, and go on until the
            // thread has gone and nothing empties the queue.
            auto resetAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 40);
            int refusedInARow = 0;
            bool ended = waitFor(
                [&] {
                    if (std::chrono::steady_clock::now() >= resetAt)
                        server.reset();
                    for (int i = 0; i < 8; i++)
                        refusedInARow = vncQueueKeyEvent(&session, i & 1, 0x61) ? 0 : refusedInARow + 1;
                    return refusedInARow > 200;  // the queue holds 127: full, and nobody empties it
                },
                10000);
            EXPECT_TRUE(ended) << "round " << round << ": the queue kept emptying after the reset";
            // The framebuffer keeps the last picture.
            SDL_mutexP(session.mutex);
            EXPECT_EQ(wirePixel(session.framebuffer->pixels), colour);
            SDL_mutexV(session.mutex);
            bounded("close after a reset", [&] { vncCloseSession(&session); });
        });
        EXPECT_TRUE(acceptableResetOutput(out)) << "round " << round << ": " << out;
        EXPECT_EQ(session.thread, nullptr);
        EXPECT_EQ(session.socketFd, 0);
    }
}

TEST(Teardown, CloseWhileTheThreadWaitsOrDecodesIsPromptAndSilent) {
    std::mt19937 random(11);
    // A Raw rectangle of the whole framebuffer of which only half arrives: the thread
    // blocks inside the decoder until teardown wakes it.
    Bytes halfUpdate =
        Builder().u8(0).u8(0).u16(1).rect(0, 0, kWidth, kHeight, 0).fill(kWidth * kHeight * 2, 0x33).bytes;
    for (int round = 0; round < 30; round++) {
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight)).expect(clientHandshakeLength(1));
        if (round % 2 == 1)
            server.send(halfUpdate);
        server.pause(10000);
        server.start();
        VncSession session{};
        std::string out = captureStdout([&] {
            ASSERT_EQ(openThreaded(&session, server.port(), 100), 1);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
            bounded("close while busy", [&] { vncCloseSession(&session); });
        });
        EXPECT_EQ(out, "") << "round " << round;
        EXPECT_EQ(session.thread, nullptr);
        EXPECT_EQ(session.mutex, nullptr);
        EXPECT_EQ(session.framebuffer, nullptr);
    }
}

bool sendBlocks(int fd) {
    pollfd entry = {fd, POLLOUT, 0};
    return poll(&entry, 1, 0) == 0;
}

// Opens a session with a small send buffer on a server that reads nothing after the
// handshake, starts its thread, and fills the connection from here, past the library:
// the server's window and the client's send buffer are full at once, so the thread's
// next send blocks. 1 when the session is open.
int openWithFullConnection(VncSession *session, int port) {
    if (connectLoopback(session, port, "raw", "", 100) != 1)
        return 0;
    int small = 4096;
    setsockopt(session->socketFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    if (vncStartSession(session) != 1)
        return 0;
    // The kernel may still move what was sent into the server's receive window, which can
    // grow, after a send found no room: the connection is filled again until it stays full.
    uint8_t junk[4096] = {};
    for (int tries = 0; tries < 200; tries++) {
        while (send(session->socketFd, junk, sizeof junk, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (sendBlocks(session->socketFd))
            break;
    }
    return 1;
}

TEST(Teardown, CloseWhileTheThreadIsBlockedInASendIsPromptAndSilent) {
    for (int round = 0; round < 8; round++) {
        LoopbackServer server;
        server.start(serverHandshake(kWidth, kHeight), clientHandshakeLength(1), {}, false);
        VncSession session{};
        std::string out = captureStdout([&] {
            ASSERT_EQ(openWithFullConnection(&session, server.listener.port), 1);
            EXPECT_TRUE(sendBlocks(session.socketFd));
            vncQueueKeyEvent(&session, 1, 0x62);                                // so that a flush blocks too
            std::this_thread::sleep_for(std::chrono::milliseconds(8 * round));  // before, in and after a send
            bounded("close while sending", [&] { vncCloseSession(&session); });
        });
        EXPECT_EQ(out, "") << "round " << round;
        EXPECT_EQ(session.thread, nullptr);
    }
}

// A server that stops reading, or a link that stalls without a reset, fills the client's
// send buffer, and the receiving thread's next send blocks for as long as the connection
// lives. The viewer's queue calls and hand-offs must not wait for that send.
TEST(Stall, QueueAndHandOffStayPromptWhileASendIsBlocked) {
    LoopbackServer server;
    server.start(serverHandshake(kWidth, kHeight), clientHandshakeLength(1), {}, false);
    VncSession session{};
    ASSERT_EQ(openWithFullConnection(&session, server.listener.port), 1);
    vncQueueKeyEvent(&session, 1, 0x62);  // the next flush has something to send, and blocks
    EXPECT_TRUE(waitFor([&] { return sendBlocks(session.socketFd); }));
    SDL_Surface *view = SDL_CreateRGBSurface(SDL_SWSURFACE, kWidth, kHeight, 32, 0, 0, 0, 0);
    std::atomic<int> calls{0};
    std::thread viewer([&] {
        // A viewer's passes: a key release and a hand-off each, for about half a second.
        for (int pass = 0; pass < 50; pass++) {
            vncQueueKeyEvent(&session, 0, 0x62);
            vncTakeUpdate(&session, view, nullptr);
            calls++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_TRUE(waitFor([&] { return calls.load() == 50; }, 5000))
        << "the viewer's calls waited for a blocked send: " << calls.load() << " of 50 passes done";
    // Wake the blocked send before the session's mutex goes.
    shutdown(session.socketFd, SHUT_RDWR);
    viewer.join();
    captureStdout([&] { vncCloseSession(&session); });
    SDL_FreeSurface(view);
}

}  // namespace
