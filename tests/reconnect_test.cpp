// -reconnect: the rules of the gaps and of the stops, and the tries against a scripted
// server that takes one client after another: the next session after the gaps, its full
// request, the view and the picture kept, a refused password, a quit during a try, and many
// lost links in a row.
#include "banner_picture.h"
#include "core/internal.h"
#include "dummy_screen.h"
#include "loopback_session.h"
#include "real_server.h"
#include "reconnect.h"
#include "rfbproto.h"
#include "scripted_server.h"
#include "viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// ---- the rules ----

struct Event {
    enum Kind { Up, Lost, LostAtAMessage, Failed } kind;
    uint64_t at;         // milliseconds
    VncFailure failure;  // Failed's
    uint32_t gap;        // the step's gap
    const char *stop;    // the step's stop; null: a next try
};

Event up(uint64_t at) { return {Event::Up, at, kVncFailNone, 0, nullptr}; }
Event lost(uint64_t at, uint32_t gap, const char *stop = nullptr) {
    return {Event::Lost, at, kVncFailNone, gap, stop};
}
Event lostAtAMessage(uint64_t at, uint32_t gap, const char *stop = nullptr) {
    return {Event::LostAtAMessage, at, kVncFailNone, gap, stop};
}
Event failed(uint64_t at, VncFailure failure, uint32_t gap, const char *stop = nullptr) {
    return {Event::Failed, at, failure, gap, stop};
}

TEST(RetryRules, GapsGrowAndRefusalsStop) {
    const VncFailure connection = kVncFailConnection;
    struct {
        const char *name;
        std::vector<Event> events;
    } cases[] = {
        {"a link that stayed up: a try at once, then 1, 2, 4, 8, 16 s and 30 s from then on",
         {up(0), lost(100000, 0), failed(100100, connection, 1000), failed(101200, connection, 2000),
          failed(103300, kVncFailLocal, 4000), failed(107400, connection, 8000),
          failed(115500, connection, 16000), failed(131600, connection, 30000),
          failed(161700, connection, 30000)}},
        {"a link lost within a minute of coming up goes on with the gaps where they were",
         {up(0), lost(100000, 0), failed(100100, connection, 1000), up(101200), lost(130000, 2000),
          failed(132100, connection, 4000), up(136200), lost(200000, 0), failed(200100, connection, 1000)}},
        {"a refused password stops",
         {up(0), lost(100000, 0), failed(100100, kVncFailPassword, 0, "password refused")}},
        {"a refused certificate stops",
         {up(0), lost(100000, 0), failed(100100, kVncFailCertificate, 0, "certificate refused")}},
        {"no usable security type stops",
         {up(0), lost(100000, 0), failed(100100, kVncFailSecurity, 0, "security refused")}},
        {"a server's reason waits 30 s each time, and the gaps go on after it",
         {up(0), lost(100000, 0), failed(100100, connection, 1000),
          failed(101200, kVncFailServerReason, 30000), failed(131300, kVncFailServerReason, 30000),
          failed(161400, connection, 2000)}},
        {"a protocol error reconnects once; a second within 60 s stops",
         {up(0), lostAtAMessage(100000, 0), up(100100), lostAtAMessage(159000, 0, "protocol error")}},
        {"protocol errors more than 60 s apart go on",
         {up(0), lostAtAMessage(100000, 0), up(100100), lostAtAMessage(161000, 0), up(161100),
          lostAtAMessage(230000, 0)}},
        {"a handshake of another protocol counts as one",
         {up(0), lostAtAMessage(100000, 0), failed(100100, kVncFailProtocol, 0, "protocol error")}},
        {"so does one a minute before the link's",
         {up(0), lost(100000, 0), failed(100100, kVncFailProtocol, 1000), up(101200),
          lostAtAMessage(150000, 2000, "protocol error")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RetryState state{};
        for (size_t i = 0; i < c.events.size(); i++) {
            const Event &e = c.events[i];
            SCOPED_TRACE(testing::Message() << "event " << i << " at " << e.at << " ms");
            if (e.kind == Event::Up) {
                retryLinkUp(&state, e.at);
                continue;
            }
            RetryStep step =
                e.kind == Event::Failed
                    ? retryAfterFailure(&state, &kRetryRules, e.failure, e.at)
                    : retryAfterLoss(&state, &kRetryRules, e.kind == Event::LostAtAMessage, e.at);
            EXPECT_STREQ(step.stop, e.stop);
            if (e.stop == nullptr) {
                EXPECT_EQ(step.gap, e.gap);
            }
        }
    }
}

// ---- the tries against a scripted server ----

// Gaps short enough for a test, in the run's proportions.
const RetryRules kTestRules = {{50, 100, 200, 400, 800, 1600}, 1600, 60000};

// A 16-byte challenge; the scripted server does not check the answer.
const Bytes kChallenge(16, 0x5A);

// A whole-framebuffer Raw update in one colour (a wire pixel: red in its first byte).
Bytes solidUpdate(uint16_t width, uint16_t height, uint32_t pixel) {
    Builder update;
    update.u8(kMsgFramebufferUpdate).u8(0).u16(1).rect(0, 0, width, height, kEncodingRaw);
    for (int i = 0; i < width * height; i++)
        update.pixel(pixel);
    return update.bytes;
}
constexpr uint32_t kRedPixel = 0x0000FF, kBluePixel = 0xFF0000;

// The viewer loop's pass by pass, on the dummy screen, with the tries of -reconnect: the
// test drives the passes and looks between them.
class Reconnecting : public DummyScreenTest {
  protected:
    void TearDown() override {
        stopReconnect(&reconnect);
        releaseSession(session);
        releaseViewer(&state);
    }

    // Opens the first session as start-up does and readies the loop and the tries.
    void open(int port, const char *password = "", const RetryRules &rules = kTestRules) {
        settings = loopbackSettings(port, "raw", password, 100);
        session = newSession();
        ASSERT_EQ(vncOpenSession(session, &settings), 1);
        prepareReconnect(&reconnect, &settings, &rules, session);
        state = initialViewerState();
        int width = 0, height = 0;
        vncTakeFramebufferSize(session, &width, &height);
        ASSERT_EQ(fitViewer(&state, screen->format, width, height), 1);
    }
    // Runs passes, a few milliseconds apart as the loop's own wait would make them, until
    // done holds; banners keeps each text the banner had.
    bool passUntil(const std::function<bool()> &done, int timeoutMs = 10000) {
        return waitFor(
            [&] {
                EXPECT_EQ(viewerPass(&state, screen, &session, &reconnect), 1);
                banners.insert(state.banner);
                return done();
            },
            timeoutMs);
    }

    VncConnectSettings settings{};
    VncSession *session = nullptr;
    Reconnect reconnect;
    ViewerState state{};
    std::set<std::string> banners;
};

// The first session shows red and ends; the first try comes after the first gap and finds a
// server that closes at once; the second comes after the second gap and opens. The new
// session asks for its whole framebuffer, the view stays where it was and shows the old
// picture until the new one paints over it, the tries' banner goes (the new session, in the
// clear, says so in its place), and typed keys reach the new session.
TEST_F(Reconnecting, TheNextSessionOpensAfterTheGapsAndTakesTheViewOver) {
    constexpr uint16_t kWidth = 400, kHeight = 300;
    const size_t handshake = clientHandshakeLength(1);
    ScriptedServer server;
    server.send(serverHandshake(kWidth, kHeight))
        .expect(handshake)
        .send(solidUpdate(kWidth, kHeight, kRedPixel));
    server.close().next();
    server.close().next();  // the first try: no version, the connection closed
    server.send(serverHandshake(kWidth, kHeight)).expect(handshake).pause(1000);
    server.send(solidUpdate(kWidth, kHeight, kBluePixel)).pause(60000);
    server.start();
    std::string output = captureStdout([&] {
        open(server.port());
        state.viewport.x = 30;
        state.viewport.y = 20;
        VncSession *first = session;
        ASSERT_TRUE(passUntil([&] { return session != first; }));
    });
    EXPECT_EQ(output,
              "Link lost: closed by the server\n>>> Error: Read error on server version.\nReconnected to "
              "127.0.0.1:" +
                  std::to_string(server.port()) + "\n");
    EXPECT_EQ(state.linkLost, 0);
    EXPECT_STREQ(state.banner, "not encrypted");
    EXPECT_EQ(state.viewport.x, 30) << "the view keeps its place";
    EXPECT_EQ(state.viewport.y, 20);
    EXPECT_EQ(surfaceRgb(screen, 0, 227), 0xFF0000u) << "the old picture until the new one comes";
    EXPECT_EQ(
        bannerDifference([&](int x, int y) { return surfaceRgb(screen, x, y); }, kNotEncryptedBanner, true),
        "");
    for (const std::string &banner : banners)
        EXPECT_TRUE(banner.empty() || banner == "reconnecting..." || banner == "reconnecting... try 1" ||
                    banner == "reconnecting... try 2" || banner == "not encrypted")
            << banner;
    EXPECT_TRUE(banners.count("reconnecting...") + banners.count("reconnecting... try 1") +
                    banners.count("reconnecting... try 2") >
                0);

    std::vector<ScriptedServer::Connection> connections = server.connections();
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_GE(connections[1].accepted - connections[0].ended, milliseconds(50)) << "the first gap";
    EXPECT_GE(connections[2].accepted - connections[1].ended, milliseconds(100)) << "the second gap";
    // The new session's first request: not incremental, the whole framebuffer.
    ASSERT_TRUE(server.waitReceived(connections[2].firstByte + handshake));
    Bytes all = server.received();
    const Bytes request = Builder().u8(3).u8(0).u16(0).u16(0).u16(kWidth).u16(kHeight).bytes;
    EXPECT_EQ(Bytes(all.begin() + long(connections[2].firstByte + handshake - 10),
                    all.begin() + long(connections[2].firstByte + handshake)),
              request);

    SDL_Event key{};
    key.key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_k;
    ASSERT_EQ(SDL_PushEvent(&key), 0);
    const Bytes typed = Builder().u8(4).u8(1).u16(0).u32('k').bytes;  // KeyEvent: k down
    EXPECT_TRUE(passUntil([&] {
        Bytes sent = server.received();
        return std::search(sent.begin() + long(connections[2].firstByte), sent.end(), typed.begin(),
                           typed.end()) != sent.end();
    })) << "a key typed after the reconnect reaches the new session";
    EXPECT_TRUE(passUntil([&] { return surfaceRgb(screen, 0, 0) == 0x0000FFu; })) << "the new picture";
}

// An ExtendedDesktopSize rectangle of one screen covering width x height: x the reason, y the
// status.
Bytes layoutUpdate(uint16_t reason, uint16_t status, uint16_t width, uint16_t height) {
    return Builder()
        .u8(kMsgFramebufferUpdate)
        .u8(0)
        .u16(1)  // one rectangle
        .rect(reason, status, width, height, -308)
        .u8(1)
        .fill(3, 0)  // one screen, padding
        .u32(7)
        .u16(0)
        .u16(0)
        .u16(width)
        .u16(height)
        .u32(0)  // id, place, size, flags
        .bytes;
}

// At half size with -resize: the banner lies over the half-size picture while the tries run,
// the session that takes over keeps the view's place and its zoom and shows its picture at half
// size, and it takes the lost session's found size over (the server kept the size it was asked
// for), so that the quit restores 1024 x 768.
TEST_F(Reconnecting, AtHalfSizeWithResizeTheNextSessionKeepsTheZoomAndTheSizeToRestore) {
    const size_t handshake = clientHandshakeLength(2);  // raw, and -resize's ExtendedDesktopSize
    const Bytes asked = Builder()
                            .u8(251)
                            .u8(0)
                            .u16(640)
                            .u16(480)
                            .u8(1)
                            .u8(0)  // SetDesktopSize
                            .u32(7)
                            .u16(0)
                            .u16(0)
                            .u16(640)
                            .u16(480)
                            .u32(0)  // the screen resized
                            .bytes;
    ScriptedServer server;
    server.send(serverHandshake(1024, 768))
        .expect(handshake)
        .send(layoutUpdate(0, 0, 1024, 768))
        .expectBytes(asked)
        .send(layoutUpdate(1, 0, 640, 480))
        .send(solidUpdate(640, 480, kRedPixel))
        .pause(300);
    server.close().next();
    server.close().next();  // the first try fails: the banner stays a while
    server.send(serverHandshake(640, 480)).expect(handshake).send(layoutUpdate(0, 0, 640, 480));
    server.send(solidUpdate(640, 480, kBluePixel)).pause(60000);
    server.start();
    bool bannerOverHalfSize = false;
    captureStdout([&] {
        settings = loopbackSettings(server.port(), "raw", "", 100);
        settings.resizeWidth = 640;
        settings.resizeHeight = 480;
        session = newSession();
        ASSERT_EQ(vncOpenSession(session, &settings), 1);
        prepareReconnect(&reconnect, &settings, &kTestRules, session);
        state = initialViewerState();
        int width = 0, height = 0;
        vncTakeFramebufferSize(session, &width, &height);
        ASSERT_EQ(fitViewer(&state, screen->format, width, height), 1);
        setZoomMode(&state, kViewHalf);
        ASSERT_TRUE(passUntil([&] { return surfaceRgb(screen, 100, 100) == 0xFF0000u; }))
            << "red at half size";
        VncSession *first = session;
        ASSERT_TRUE(passUntil([&] {
            bannerOverHalfSize =
                bannerOverHalfSize || (state.linkLost && surfaceRgb(screen, 100, 100) == 0xFF0000u &&
                                       bannerDifference([](int x, int y) { return surfaceRgb(screen, x, y); },
                                                        kReconnectingBanner, false) == "");
            return session != first;
        }));
    });
    EXPECT_TRUE(bannerOverHalfSize) << "the banner over the half-size picture";
    EXPECT_EQ(state.mode, kViewHalf);
    EXPECT_EQ(state.viewport.w, 640);
    EXPECT_TRUE(passUntil([&] { return surfaceRgb(screen, 319, 239) == 0x0000FFu; })) << "the new picture";
    // The size the lost session found is the new one's to restore.
    SDL_mutexP(session->mutex);
    EXPECT_TRUE(session->internals->desktop.resized);
    EXPECT_EQ(session->internals->desktop.found.width, 1024);
    SDL_mutexV(session->mutex);
}

// The server refuses the password on the reconnect: the tries stop there, and the banner says
// why over the last picture.
TEST_F(Reconnecting, ARefusedPasswordStopsTheTries) {
    // clang-format off
    const Bytes vncAuthentication = Builder()
                                        .text("RFB 003.008\n")
                                        .u8(1).u8(2)  // one security type: VNC authentication
                                        .bytes;
    const Bytes serverInit = Builder()
                                 .u16(64).u16(48)               // framebuffer size
                                 .u8(32).u8(24).u8(0).u8(1)     // bpp, depth, big-endian, true colour
                                 .u16(255).u16(255).u16(255)    // maxima
                                 .u8(16).u8(8).u8(0).fill(3, 0) // shifts, padding
                                 .u32(0)                        // no name
                                 .bytes;
    // clang-format on
    const std::string refusal = "Authentication failure";
    ScriptedServer server;
    server.send(vncAuthentication).expect(13).send(kChallenge).expect(16).send(Builder().u32(0).bytes);
    server.expect(1).send(serverInit).expect(clientHandshakeLength(1) - 14).close().next();
    server.send(vncAuthentication).expect(13).send(kChallenge).expect(16);
    server.send(Builder().u32(1).u32(uint32_t(refusal.size())).text(refusal).bytes).pause(60000);
    server.start();
    std::string output = captureStdout([&] {
        open(server.port(), "secret");
        ASSERT_TRUE(passUntil([&] { return std::string(state.banner) == "password refused"; }));
    });
    EXPECT_EQ(output, "Link lost: closed by the server\n>>> Error: Could not authenticate\n");
    EXPECT_EQ(reconnect.thread, nullptr) << "the tries have ended";
    EXPECT_TRUE(reconnect.stopped);
    EXPECT_EQ(server.connections().size(), 2u);
    EXPECT_EQ(state.linkLost, 1);
}

// A first session and a retry that offers less.
struct LessOnRetry {
    const char *name;
    bool tls;     // the first session takes TLSVnc, else VNC authentication in the clear
    Bytes retry;  // the retry's offer, after its version
    Bytes sent;   // what the client sends it after the version
};

void PrintTo(const LessOnRetry &c, std::ostream *out) { *out << c.name; }

class ReconnectingToLess : public Reconnecting, public testing::WithParamInterface<LessOnRetry> {};

// Whoever answers a retry cannot take the session to less than it had: a retry whose server
// offers less than the security type of the session it replaces gets nothing that matters
// (no password, no choice; VeNCrypt's version where its subtypes must show it), and the tries
// stop with "security refused", never "Reconnected".
TEST_P(ReconnectingToLess, IsRefusedAndTheTriesStop) {
    const LessOnRetry &c = GetParam();
    const Bytes version = Builder().text("RFB 003.008\n").bytes;
    const Bytes handshake = serverHandshake(64, 48);
    const Bytes serverInit(handshake.begin() + 18, handshake.end());  // after version, types and result
    ScriptedServer server;
    if (c.tls) {
        server.send(Builder().append(version).u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(258).bytes)
            .expect(12 + 7);
        server.send({1}).startTls().send(kChallenge).expect(16);
    } else {
        server.send(Builder().append(version).u8(1).u8(2).bytes).expect(12 + 1).send(kChallenge).expect(16);
    }
    server.send(Builder().u32(0).append(serverInit).bytes).expect(clientHandshakeLength(1) - 13);
    server.close().next();
    server.send(Builder().append(version).append(c.retry).bytes).pause(60000);
    server.start();
    std::string output = captureStdout([&] {
        open(server.port(), "secret");
        ASSERT_TRUE(passUntil([&] { return std::string(state.banner) == "security refused"; }))
            << state.banner;
    });
    EXPECT_EQ(output.find("Reconnected"), std::string::npos) << output;
    EXPECT_NE(output.find("\n>>> Error: Security: Invalid.\n"), std::string::npos) << output;
    std::vector<ScriptedServer::Connection> connections = server.connections();
    ASSERT_EQ(connections.size(), 2u);
    ASSERT_TRUE(server.waitClientClosed());
    Bytes retried = server.received();
    retried.erase(retried.begin(), retried.begin() + long(connections[1].firstByte));
    EXPECT_EQ(retried, Builder().append(version).append(c.sent).bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Reconnect, ReconnectingToLess,
    testing::Values(LessOnRetry{"TLSVnc_then_VncAuth", true, Builder().u8(1).u8(2).bytes, {}},
                    LessOnRetry{"TLSVnc_then_VeNCryptInTheClear", true,
                                Builder().u8(1).u8(19).u8(0).u8(2).u8(0).u8(2).u32(2).u32(1).bytes,
                                Builder().u8(19).u8(0).u8(2).bytes},
                    LessOnRetry{"TLSVnc_then_TLSNone", true,
                                Builder().u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(257).bytes,
                                Builder().u8(19).u8(0).u8(2).bytes},
                    LessOnRetry{"VncAuth_then_None", false, Builder().u8(1).u8(1).bytes, {}}),
    [](const testing::TestParamInfo<LessOnRetry> &info) { return std::string(info.param.name); });

// A server that refuses the reconnect and says why (as Xtigervnc's blacklist does, in RFB 3.3's
// way) shows its reason in the banner and is tried again after the reason's gap, not the
// shorter one that would come next.
TEST_F(Reconnecting, AServersReasonIsShownAndTriedAgainAfterItsGap) {
    const RetryRules rules = {{50, 100, 200, 400, 800, 1600}, 300, 60000};
    const std::string reason = "Too many security failures";
    const size_t handshake = clientHandshakeLength(1);
    ScriptedServer server;
    server.send(serverHandshake(64, 48)).expect(handshake).close().next();
    server.send(Builder().text("RFB 003.003\n").bytes).expect(12);
    server.send(Builder().u32(0).u32(uint32_t(reason.size())).text(reason).bytes).close().next();
    server.send(serverHandshake(64, 48)).expect(handshake).pause(60000);
    server.start();
    std::string output = captureStdout([&] {
        open(server.port(), "", rules);
        VncSession *first = session;
        ASSERT_TRUE(passUntil([&] { return session != first; }));
    });
    EXPECT_EQ(banners.count("reconnecting... try 1: " + reason), 1u) << "the reason shows during its gap";
    EXPECT_NE(output.find(">>> Error: Security: Invalid.\n"), std::string::npos) << output;
    std::vector<ScriptedServer::Connection> connections = server.connections();
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_GE(connections[2].accepted - connections[1].ended, milliseconds(300)) << "the reason's gap";
}

// A quit ends a try at once wherever it is: in a connect that waits (the listener's queue is
// full, so the handshake goes unanswered), in a TLS handshake the server does not answer, or
// in the wait for the next try.
TEST(ReconnectQuit, EndsATryWithin200Ms) {
    FullListener full;
    ASSERT_GE(full.listener, 0);
    const int fullPort = full.port;
    // A server that gives VeNCrypt's go-ahead for TLSNone and then answers nothing.
    ScriptedServer silentTls;
    silentTls.send(Builder().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(2).bytes).expect(12 + 1 + 2);
    silentTls.send(Builder().u8(0).u8(1).u32(257).bytes).expect(4).send({1}).pause(60000);
    silentTls.start();
    const RetryRules atOnce = {{0, 0, 0, 0, 0, 0}, 0, 60000};
    const RetryRules later = {{30000, 30000, 30000, 30000, 30000, 30000}, 30000, 60000};
    struct {
        const char *name;
        int port;
        const RetryRules &rules;
        std::function<bool(Reconnect &)> inPlace;  // the try has got where the quit is to find it
    } cases[] = {
        {"a connect that waits", fullPort, atOnce,
         [](Reconnect &r) {
             SDL_mutexP(r.lock);
             bool waits = r.opening != nullptr && r.opening->openFd.load() > 0;
             SDL_mutexV(r.lock);
             return waits;
         }},
        {"a TLS handshake that waits", silentTls.port(), atOnce,
         [&](Reconnect &) { return silentTls.raw().size() > 12 + 7; }},
        {"the wait for the next try", fullPort, later, [](Reconnect &) { return true; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reconnect reconnect;
        VncConnectSettings settings = loopbackSettings(c.port);
        prepareReconnect(&reconnect, &settings, &c.rules, nullptr);
        std::string output = captureStdout([&] {
            startReconnect(&reconnect, false);
            ASSERT_TRUE(waitFor([&] { return c.inPlace(reconnect); }));
            std::atomic<bool> stopped{false};
            std::thread quit([&] {
                stopReconnect(&reconnect);
                stopped = true;
            });
            EXPECT_TRUE(waitFor([&] { return stopped.load(); }, 200));
            quit.join();
        });
        EXPECT_EQ(output, "") << "an aborted try logs nothing";
        EXPECT_EQ(reconnect.thread, nullptr);
        EXPECT_EQ(reconnect.opening, nullptr);
    }
}

// A hundred lost links in a row, each reconnected (clean under the sanitizers: every session
// released once, nothing left behind); each loss and each reconnect prints its one line.
TEST_F(Reconnecting, AHundredLostLinksInARowAreEachReconnected) {
    constexpr int kCycles = 100;
    constexpr uint16_t kWidth = 64, kHeight = 48;
    const RetryRules fast = {{1, 1, 1, 1, 1, 1}, 1, 60000};
    ScriptedServer server;
    for (int i = 0; i <= kCycles; i++) {
        server.send(serverHandshake(kWidth, kHeight)).expect(clientHandshakeLength(1));
        server.send(solidUpdate(kWidth, kHeight, i % 2 == 0 ? kRedPixel : kBluePixel));
        if (i < kCycles)
            server.close().next();
    }
    server.pause(60000);
    server.start();
    int reconnects = 0;
    std::string output = captureStdout([&] {
        open(server.port(), "", fast);
        VncSession *last = session;
        EXPECT_TRUE(passUntil(
            [&] {
                if (session != last)
                    reconnects++;
                last = session;
                return reconnects == kCycles;
            },
            120000));
    });
    EXPECT_EQ(reconnects, kCycles);
    std::string lost, back;
    for (int i = 0; i < kCycles; i++) {
        lost += "Link lost: closed by the server\n";
        back += "Reconnected to 127.0.0.1:" + std::to_string(server.port()) + "\n";
    }
    std::string lostLines, backLines;
    size_t at = 0;
    for (size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = output.substr(at, end + 1 - at);
        (line.rfind("Link lost: ", 0) == 0 ? lostLines : backLines) += line;
    }
    EXPECT_EQ(lostLines, lost);
    EXPECT_EQ(backLines, back);
}

}  // namespace
