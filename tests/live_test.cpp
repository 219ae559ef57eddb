// Live pace against the scripted server: the encodings it lists, one request outstanding
// without continuous updates, continuous updates turned on after the server's 150 and their
// area as the view moves, the overview shows and the desktop is resized, fences answered
// exactly (after the decode workers' commits where asked), input at once while the server
// streams, pointer motions replaced, the viewer told once a take, teardown while it all runs;
// fence answers kept while more of the server's data waits, and sent before any wait for it;
// the continuous area of the half-size view; and frame pace as it was.
#include "core/internal.h"
#include "jpeg.h"
#include "loopback.h"
#include "loopback_session.h"
#include "real_server.h"
#include "rfbproto.h"
#include "scripted_server.h"
#include "stream_session.h"
#include "viewer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kWidth = 1000;
constexpr uint16_t kHeight = 800;

Bytes request(uint8_t incremental, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return Builder().u8(3).u8(incremental).u16(x).u16(y).u16(w).u16(h).bytes;  // FramebufferUpdateRequest
}

Bytes enable(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return Builder().u8(150).u8(1).u16(x).u16(y).u16(w).u16(h).bytes;  // EnableContinuousUpdates, on
}

Bytes keyEvent(uint8_t down, uint32_t keysym) {
    return Builder().u8(4).u8(down).u16(0).u32(keysym).bytes;  // KeyEvent: type, down, padding, keysym
}

Bytes pointerEvent(uint8_t buttons, uint16_t x, uint16_t y) {
    return Builder().u8(5).u8(buttons).u16(x).u16(y).bytes;  // PointerEvent
}

Bytes fence(uint32_t flags, const Bytes &payload) {
    // ServerFence / ClientFence: type, padding, flags, length, payload
    return Builder().u8(248).fill(3, 0).u32(flags).u8(uint8_t(payload.size())).append(payload).bytes;
}

const Bytes kEndOfContinuousUpdates = {150};

Bytes emptyUpdate() { return updateHeader(0).bytes; }

// A session of the given pace opened on a scripted server whose script the test wrote; the
// client's messages after its handshake.
class Live {
  public:
    Live(ScriptedServer &server, VncPace pace, const char *methods, int encodings, int frameRate = 100,
         int threads = 0)
        : server_(server), handshake_(clientHandshakeLength(encodings)) {
        VncConnectSettings settings = loopbackSettings(server.port(), methods, "", frameRate);
        settings.pace = pace;
        settings.threads = threads;
        opened = vncOpenSession(&session, &settings);
    }
    ~Live() { vncCloseSession(&session); }

    // Messages from the first one after the open's full request on.
    std::vector<Bytes> messages() const { return splitClientMessages(server_.received(), handshake_); }

    // Waits until the client has sent count messages after its handshake.
    bool waitMessages(size_t count, int timeoutMs = 10000) const {
        return waitFor([&] { return messages().size() >= count; }, timeoutMs);
    }

    // When the first byte of message index arrived.
    Clock::time_point arrival(size_t index) const {
        size_t offset = handshake_;
        std::vector<Bytes> got = messages();
        for (size_t i = 0; i < index && i < got.size(); i++)
            offset += got[i].size();
        size_t end = 0;
        for (const ScriptedServer::Chunk &chunk : server_.chunks()) {
            end += chunk.data.size();
            if (offset < end)
                return chunk.when;
        }
        ADD_FAILURE() << "message " << index << " never arrived";
        return Clock::now();
    }

    size_t handshake() const { return handshake_; }

    VncSession session{};
    int opened = 0;

  private:
    ScriptedServer &server_;
    size_t handshake_;
};

}  // namespace

// SetEncodings of each pace and method list: live pace, and the word continuous in either,
// add -313 and -312 after the list's encodings, once; frame pace alone lists what it did.
TEST(LivePace, SetEncodingsListsContinuousUpdatesAndFencesAfterTheList) {
    struct Case {
        VncPace pace;
        const char *methods;
        std::vector<int32_t> encodings;
    } cases[] = {
        {kVncPaceFrame, "raw", {0}},
        {kVncPaceFrame, "hextile,rre,copyrect,raw", {5, 2, 1, 0}},
        {kVncPaceLive, "raw", {0, -313, -312}},
        {kVncPaceLive, "hextile,rre,copyrect,raw", {5, 2, 1, 0, -313, -312}},
        {kVncPaceFrame, "raw,continuous", {0, -313, -312}},
        {kVncPaceFrame, "continuous,hextile,raw", {5, 0, -313, -312}},
        {kVncPaceLive, "raw,continuous", {0, -313, -312}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pace == kVncPaceLive ? "live " : "frame ") + c.methods);
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight));
        server.start();
        const int count = int(c.encodings.size());
        Live live(server, c.pace, c.methods, count);
        ASSERT_EQ(live.opened, 1);
        ASSERT_TRUE(server.waitReceived(clientHandshakeLength(count)));
        Builder want;
        want.u8(2).u8(0).u16(uint16_t(count));  // SetEncodings, padding, count
        for (int32_t encoding : c.encodings)
            want.s32(encoding);
        Bytes got = server.received();
        const size_t at =
            12 + 1 + 1 + 20;  // after the version, the security choice, ClientInit, SetPixelFormat
        EXPECT_EQ(Bytes(got.begin() + long(at), got.begin() + long(at + want.bytes.size())), want.bytes);
    }
}

// A server without continuous updates: one request outstanding. The open's full request
// waits for its answer; each answer lets the next incremental request go, never sooner than
// one frame period (50 ms) after the one before; and one the server holds stays the only one.
TEST(LivePace, OneRequestOutstandingWithoutContinuousUpdates) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(3);
    server.send(serverHandshake(kWidth, kHeight)).expect(handshake).pause(150);
    for (int i = 0; i < 3; i++)
        server.send(emptyUpdate()).expect(kUpdateRequestSize);
    server.pause(400);
    server.start();
    Live live(server, kVncPaceLive, "raw", 3, 20);
    ASSERT_EQ(live.opened, 1);
    ASSERT_TRUE(server.waitReceived(handshake + 3 * kUpdateRequestSize));
    // The last request is held: nothing more goes out while the server keeps it.
    ASSERT_TRUE(waitFor([&] { return server.finished(); }));
    std::vector<Bytes> got = live.messages();
    ASSERT_EQ(got.size(), 3u) << describeMessages(got);
    for (const Bytes &m : got)
        EXPECT_EQ(m, request(1, 0, 0, kWidth, kHeight));
    auto opened = server.chunks()[0].when;
    EXPECT_GE(live.arrival(0) - opened, std::chrono::milliseconds(150))
        << "not before the full request's answer";
    // Arrival times carry the server's scheduling too (under an emulator, several ms): 20 ms
    // of the 50 are left for it, far above what a request sent at once would show.
    for (size_t i = 1; i < got.size(); i++)
        EXPECT_GE(live.arrival(i) - live.arrival(i - 1), std::chrono::milliseconds(30)) << i;
}

// Without continuous updates a held request does not keep a new view waiting: the request
// for the new area takes its place, one frame period after the one before; the next one waits
// for an answer again.
TEST(LivePace, ANewViewTakesTheHeldRequestsPlace) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(3);
    server.send(serverHandshake(kWidth, kHeight)).expect(handshake).send(emptyUpdate()).pause(1500);
    server.start();
    Live live(server, kVncPaceLive, "raw", 3, 20);
    ASSERT_EQ(live.opened, 1);
    ASSERT_TRUE(live.waitMessages(1));
    const SDL_Rect view = {400, 300, 320, 240};
    ASSERT_EQ(vncSetViewRect(&live.session, &view), 1);
    ASSERT_TRUE(live.waitMessages(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Bytes> got = live.messages();
    ASSERT_EQ(got.size(), 2u) << describeMessages(got);
    EXPECT_EQ(got[0], request(1, 0, 0, kWidth, kHeight));
    EXPECT_EQ(got[1], request(1, 336, 236, 448, 368));
    EXPECT_GE(live.arrival(1) - live.arrival(0), std::chrono::milliseconds(30));
}

// Continuous updates: nothing of them before the server's 150; then EnableContinuousUpdates
// for the whole framebuffer and no incremental request, however many updates come. A second
// 150 (they were turned off) turns them on again, once, one frame period after the first.
// Frame pace with the word continuous does the same, and still flushes its input.
TEST(LivePace, ContinuousUpdatesFollowThe150AndReplaceTheRequests) {
    for (VncPace pace : {kVncPaceLive, kVncPaceFrame}) {
        SCOPED_TRACE(pace == kVncPaceLive ? "live" : "frame, continuous");
        ScriptedServer server;
        const size_t handshake = clientHandshakeLength(3);
        server.send(serverHandshake(kWidth, kHeight)).expect(handshake).pause(200);
        server.send(kEndOfContinuousUpdates).expect(10);
        for (int i = 0; i < 20; i++)
            server.send(updateHeader(1).rect(0, 0, 1, 1, kEncodingRaw).pixel(0x010203).bytes).pause(5);
        server.send(kEndOfContinuousUpdates).expect(10).pause(300);
        server.start();
        Live live(server, pace, pace == kVncPaceLive ? "raw" : "raw,continuous", 3, 10);
        ASSERT_EQ(live.opened, 1);
        ASSERT_TRUE(waitFor([&] { return server.finished(); }));
        std::vector<Bytes> got = live.messages();
        if (pace == kVncPaceFrame) {
            // Before the 150 frame pace asks as it always did; after it, no request.
            while (!got.empty() && got.front() == request(1, 0, 0, kWidth, kHeight))
                got.erase(got.begin());
        }
        ASSERT_EQ(got.size(), 2u) << describeMessages(live.messages());
        EXPECT_EQ(got[0], enable(0, 0, kWidth, kHeight));
        EXPECT_EQ(got[1], enable(0, 0, kWidth, kHeight));
        if (pace == kVncPaceLive) {
            EXPECT_GE(live.arrival(0) - server.chunks()[0].when, std::chrono::milliseconds(200));
            EXPECT_GE(live.arrival(1) - live.arrival(0), std::chrono::milliseconds(70));
        }
    }
}

// With continuous updates on, the area follows what the viewer tells: the view widened by the
// margin after a pan, with a non-incremental request for each part that came into view; the
// whole framebuffer for the overview, with the parts around the view; after a DesktopSize the
// new framebuffer's area and a request for all of it. No incremental request ever.
TEST(LivePace, TheContinuousAreaFollowsThePanTheOverviewAndAResize) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(4);
    server.send(serverHandshake(kWidth, kHeight)).expect(handshake).send(kEndOfContinuousUpdates);
    // Enable; pan 1: Enable; pan 2: Enable and 2 requests; the overview: Enable and 4 requests.
    server.expect(10 * 10);
    server.send(updateHeader(1).rect(0, 0, 800, 600, kEncodingDesktopSize).bytes).pause(500);
    server.start();
    Live live(server, kVncPaceLive, "raw,desktop", 4, 100);
    ASSERT_EQ(live.opened, 1);
    ASSERT_TRUE(live.waitMessages(1));
    const SDL_Rect first = {100, 100, 320, 240}, second = {400, 300, 320, 240};
    ASSERT_EQ(vncSetViewRect(&live.session, &first), 1);
    ASSERT_TRUE(live.waitMessages(2)) << describeMessages(live.messages());
    ASSERT_EQ(vncSetViewRect(&live.session, &second), 1);
    ASSERT_TRUE(live.waitMessages(5)) << describeMessages(live.messages());
    ASSERT_EQ(vncSetViewRect(&live.session, nullptr), 1);
    ASSERT_TRUE(live.waitMessages(12)) << describeMessages(live.messages());
    ASSERT_TRUE(waitFor([&] { return server.finished(); }));
    const std::vector<Bytes> want = {
        enable(0, 0, kWidth, kHeight),   enable(36, 36, 448, 368),  // inside what came before: nothing new
        enable(336, 236, 448, 368),      request(0, 336, 404, 448, 200),  // below the old area
        request(0, 484, 236, 300, 168),                                   // right of it
        enable(0, 0, kWidth, kHeight),   request(0, 0, 0, kWidth, 236),   // above the view's area
        request(0, 0, 604, kWidth, 196),                                  // below it
        request(0, 0, 236, 336, 368),                                     // left of it
        request(0, 784, 236, 216, 368),                                   // right of it
        enable(0, 0, 800, 600),                                           // the resized framebuffer
        request(0, 0, 0, 800, 600),                                       // all of it anew
    };
    EXPECT_EQ(describeMessages(live.messages()), describeMessages(want));
}

// At half size (-zoom 2) the view the viewer tells is 640 x 480 desktop pixels: the continuous
// area covers it, widened by the margin, and back at 1:1 in the same place the 320 x 240 again.
TEST(LivePace, AtHalfSizeTheContinuousAreaIsTheWiderView) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(3);  // raw, then -313 and -312
    server.send(serverHandshake(kWidth, kHeight)).expect(handshake).send(kEndOfContinuousUpdates).pause(2000);
    server.start();
    Live live(server, kVncPaceLive, "raw", 3, 100);
    ASSERT_EQ(live.opened, 1);
    ASSERT_TRUE(live.waitMessages(1));
    ViewerState state = initialViewerState();
    state.updatesView = 1;
    SDL_Surface *format = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_EQ(fitViewer(&state, format->format, kWidth, kHeight), 1);
    setZoomMode(&state, kViewHalf);
    state.viewport.x = 100;
    state.viewport.y = 100;
    tellView(&state, &live.session);
    ASSERT_TRUE(live.waitMessages(2)) << describeMessages(live.messages());
    setZoomMode(&state, kViewActual);
    tellView(&state, &live.session);
    ASSERT_TRUE(live.waitMessages(3)) << describeMessages(live.messages());
    const std::vector<Bytes> want = {
        enable(0, 0, kWidth, kHeight),  // after the 150: all of it
        enable(36, 36, 768, 608),       // (100, 100) 640 x 480, and 64 around: inside what came before
        enable(36, 36, 448, 368),       // 320 x 240 there
    };
    EXPECT_EQ(describeMessages(live.messages()), describeMessages(want));
    releaseViewer(&state);
    SDL_FreeSurface(format);
}

// Every ServerFence that asks is answered with its payload and the flags this client honours
// (BlockBefore, BlockAfter, SyncNext; Request and the unknown bits cleared); an answer to a
// fence of its own (no Request) is not answered. Payloads of 0 and 64 bytes come back whole;
// a length of 65 ends the session with its line.
TEST(LivePace, FencesAreAnsweredExactly) {
    Bytes payload64;
    for (int i = 0; i < 64; i++)
        payload64.push_back(uint8_t(i * 3 + 1));
    struct Case {
        uint32_t flags;
        Bytes payload;
        int answered;  // -1: not answered; else the flags of the answer
    } cases[] = {
        {0x80000000, {}, 0},        {0x80000001, {0xAB}, 1},    {0x80000002, {1, 2}, 2},
        {0x80000004, {1, 2, 3}, 4}, {0x80000007, payload64, 7}, {0xFFFFFFFF, {9, 9, 9, 9}, 7},
        {0x800000F8, {}, 0},        {0x00000001, {5}, -1},
    };
    ScriptedServer server;
    server.send(serverHandshake(kWidth, kHeight)).expect(clientHandshakeLength(3));
    std::vector<Bytes> want;
    for (const Case &c : cases) {
        server.send(fence(c.flags, c.payload));
        if (c.answered >= 0)
            want.push_back(fence(uint32_t(c.answered), c.payload));
    }
    server.send(fence(0x80000000, Bytes(65, 0x11))).pause(500);
    server.start();
    std::string output = captureStdout([&] {
        Live live(server, kVncPaceLive, "raw", 3, 100);
        ASSERT_EQ(live.opened, 1);
        ASSERT_TRUE(waitFor([&] { return vncLinkState(&live.session, nullptr, 0) != kVncLinkUp; }));
        char reason[256];
        EXPECT_EQ(vncLinkState(&live.session, reason, sizeof reason), kVncLinkProtocol);
        EXPECT_STREQ(reason, "Server fence of 65 bytes; at most 64 are allowed.");
        // The answers went out before the thread said why it ended; the server may still be
        // taking them in.
        EXPECT_TRUE(live.waitMessages(want.size()));
        std::vector<Bytes> got = live.messages();
        EXPECT_EQ(describeMessages(got), describeMessages(want));
    });
    EXPECT_EQ(output, ">>> Error: Server fence of 65 bytes; at most 64 are allowed.\n");
}

// Fences that arrive together are answered in one send, before anything else is handled.
TEST(LivePace, FencesInARowAreAnsweredInOneSend) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(3);
    Builder fences;
    for (uint8_t i = 0; i < 4; i++)
        fences.append(fence(0x80000000 | i, {i}));
    server.send(serverHandshake(kWidth, kHeight)).expect(handshake).send(fences.bytes).pause(300);
    server.start();
    Live live(server, kVncPaceLive, "raw", 3, 100);
    ASSERT_EQ(live.opened, 1);
    ASSERT_TRUE(server.waitReceived(handshake + 4 * 10));
    Builder answers;
    for (uint8_t i = 0; i < 4; i++)
        answers.append(fence(i, {i}));
    const auto chunks = server.chunks();
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().data, answers.bytes) << "one send, in order";
}

// Xtigervnc puts a fence before each update and one after it, all in one piece: both answers
// go out in one send, after the update is committed.
TEST(LivePace, FencesAroundAnUpdateAreAnsweredInOneSend) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(3);
    const Bytes around =
        Builder()
            .append(fence(0x80000001, {1}))  // BlockBefore, Request
            .append(updateHeader(1).rect(0, 0, 2, 1, kEncodingRaw).pixel(0x0A0B0C).pixel(7).bytes)
            .append(fence(0x80000001, {2}))
            .bytes;
    server.send(serverHandshake(kWidth, kHeight)).expect(handshake).send(around).pause(300);
    server.start();
    // At one frame a second the next request waits a second: only the answers go.
    Live live(server, kVncPaceLive, "raw", 3, 1);
    ASSERT_EQ(live.opened, 1);
    ASSERT_TRUE(server.waitReceived(handshake + 2 * 10));
    // The piece that the first receive after the handshake took.
    Bytes first;
    size_t offset = 0;
    for (const ScriptedServer::Chunk &chunk : server.chunks()) {
        if (offset == handshake)
            first = chunk.data;
        offset += chunk.data.size();
    }
    EXPECT_EQ(describeMessages({first}),
              describeMessages({Builder().append(fence(1, {1})).append(fence(1, {2})).bytes}));
}

// An answer kept for the next send does not wait for the rest of a message that has not come
// yet: the server here sends the update's second half only once it has the answer, as one
// that paces itself by its fences may.
TEST(LivePace, AKeptAnswerGoesBeforeTheRestOfAMessageIsWaitedFor) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(3);
    const Bytes update = updateHeader(1).rect(0, 0, 2, 1, kEncodingRaw).pixel(0x0A0B0C).pixel(0x0D0E0F).bytes;
    const Bytes half(update.begin(), update.begin() + 18);  // the headers and half a pixel
    const Bytes rest(update.begin() + 18, update.end());
    server.send(serverHandshake(kWidth, kHeight))
        .expect(handshake)
        .send(Builder().append(fence(0x80000000, {9})).append(half).bytes)
        .expectBytes(fence(0, {9}))
        .send(rest)
        .pause(300);
    server.start();
    Live live(server, kVncPaceLive, "raw", 3, 1);
    ASSERT_EQ(live.opened, 1);
    ASSERT_TRUE(waitFor(
        [&] {
            SDL_mutexP(live.session.mutex);
            const bool done = live.session.fbUpdated != 0;
            SDL_mutexV(live.session.mutex);
            return done;
        },
        5000))
        << "the update waited for its answer";
    const std::vector<Bytes> sent = live.messages();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(describeMessages({sent[0]}), describeMessages({fence(0, {9})}));
}

// A kept answer whose send fails when a read needs the server's next bytes is the failure
// logged, once: the read that fails with it adds no line of its own.
TEST(LivePace, AKeptAnswerThatCannotBeSentIsTheOneLineLogged) {
    StreamSession s(16, 16);
    VncConnectSettings settings{};
    settings.pace = kVncPaceLive;
    ASSERT_EQ(vncSetPace(&s.session, &settings), 1);
    s.session.internals->pace.continuousListed = 1;  // as after a SetEncodings that listed them
    const Bytes update = updateHeader(1).rect(0, 0, 2, 1, kEncodingRaw).pixel(1).pixel(2).bytes;
    s.send(Builder().append(fence(0x80000000, {3})).append(Bytes(update.begin(), update.begin() + 16)).bytes);
    s.reset();  // the peer is gone: the answer's send fails
    ASSERT_EQ(s.unread(), 10u + 16u) << "played, reset included";
    std::string log;
    ASSERT_EQ(s.process(&log), 1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(s.process(&log), 0);
    EXPECT_EQ(log, ">>> Error: vncClientThread: Write error on fence.\n");
}

// Kept answers may wait while the server's next messages are handled only when no fence among
// them asked that nothing after it be handled before its answer (BlockAfter, SyncNext),
// wherever its answer stands among the kept ones and whatever their payloads' sizes.
TEST(LivePace, KeptAnswersWaitOnlyWhenNoFenceForbidsIt) {
    const Bytes payload64(64, 0x5A);
    struct Case {
        const char *fences;
        std::vector<std::pair<uint32_t, Bytes>> sent;  // flags, payload
        int mayWait;
    } cases[] = {
        {"none", {}, 1},
        {"Request", {{0x80000000, {}}}, 1},
        {"BlockBefore", {{0x80000001, {1}}}, 1},
        {"BlockAfter", {{0x80000002, {}}}, 0},
        {"SyncNext", {{0x80000004, {2, 3}}}, 0},
        {"every flag", {{0xFFFFFFFF, {}}}, 0},
        {"BlockAfter without Request: no answer", {{0x00000002, {}}}, 1},
        {"BlockAfter after a 64-byte answer", {{0x80000000, payload64}, {0x80000002, {}}}, 0},
        {"BlockBefore after a 64-byte answer", {{0x80000000, payload64}, {0x80000001, payload64}}, 1},
        {"BlockAfter first, then a plain one", {{0x80000002, {7}}, {0x80000000, {8}}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fences);
        StreamSession s(16, 16);
        VncConnectSettings settings{};
        settings.pace = kVncPaceLive;
        ASSERT_EQ(vncSetPace(&s.session, &settings), 1);
        s.session.internals->pace.continuousListed = 1;  // as after a SetEncodings that listed them
        // All in one piece: a receive that found nothing buffered would send the kept ones.
        Builder fences;
        for (const auto &[flags, payload] : c.sent)
            fences.append(fence(flags, payload));
        s.send(fences.bytes);
        for (size_t i = 0; i < c.sent.size(); i++)
            ASSERT_EQ(s.process(), 1);
        EXPECT_EQ(vncAnswersMayWait(&s.session), c.mayWait);
    }
}

// Without continuous updates listed (frame pace, the default list) the two message types
// stay unknown to the session, as they always were.
TEST(LivePace, FramePaceKnowsNeither150Nor248) {
    for (uint8_t type : {uint8_t(150), uint8_t(248)}) {
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight)).expect(clientHandshakeLength(1));
        server.send(type == 150 ? kEndOfContinuousUpdates : fence(0x80000000, {})).pause(500);
        server.start();
        std::string output = captureStdout([&] {
            Live live(server, kVncPaceFrame, "raw", 1, 100);
            ASSERT_EQ(live.opened, 1);
            ASSERT_TRUE(waitFor([&] { return vncLinkState(&live.session, nullptr, 0) != kVncLinkUp; }));
        });
        EXPECT_EQ(output, ">>> Error: Unknown message error: message=" + std::to_string(type) + "\n");
    }
}

namespace {

// A w x h picture of smooth colours, as JPEG, none of whose pixels is black.
Bytes jpegOf(int w, int h, int seed) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(64 + (seed * 37 + x) % 128);
            p[1] = uint8_t(64 + (seed * 11 + y) % 128);
            p[2] = uint8_t(64 + (seed * 5 + x + y) % 128);
        }
    return jpegOfRgb(rgb, w, h, 90);
}

}  // namespace

// A fence with BlockBefore after an update of JPEG images that the decode workers decode: the
// moment its answer arrives, every image is in the framebuffer. The test is the server here,
// so that it looks at the framebuffer as soon as the answer's bytes are there.
TEST(LivePace, BlockBeforeIsAnsweredOnlyOnceTheWorkersHaveCommitted) {
    constexpr int kImages = 12, kImageWidth = 160, kImageHeight = 200;
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        int port = 0;
        int listener = loopbackListen(0, 1, &port);
        ASSERT_GE(listener, 0);
        VncSession session{};
        std::atomic<int> opened{-1};
        std::thread client([&] {
            VncConnectSettings settings = loopbackSettings(port, "tight", "", 1);
            settings.pace = kVncPaceLive;
            settings.threads = 3;
            opened = vncOpenSession(&session, &settings);
        });
        int peer = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_GE(peer, 0);
        Bytes hello = serverHandshake(kImages * kImageWidth, kImageHeight);
        ASSERT_EQ(send(peer, hello.data(), hello.size(), 0), ssize_t(hello.size()));
        Bytes handshake(clientHandshakeLength(3));
        ASSERT_EQ(vncReadExact(peer, handshake.data(), int(handshake.size()), 0), int(handshake.size()));
        client.join();
        ASSERT_EQ(opened.load(), 1);
        Builder update = updateHeader(kImages);
        for (int i = 0; i < kImages; i++) {
            Bytes image = jpegOf(kImageWidth, kImageHeight, round * kImages + i);
            update.rect(uint16_t(i * kImageWidth), 0, kImageWidth, kImageHeight, kEncodingTight)
                .u8(0x90)  // Tight JPEG
                .compact(uint32_t(image.size()))
                .append(image);
        }
        update.append(fence(0x80000001, {0x42}));
        ASSERT_EQ(send(peer, update.bytes.data(), update.bytes.size(), 0), ssize_t(update.bytes.size()));
        // The next request is due a second after the open (frame rate 1): the fence comes first.
        Bytes answer(10);
        ASSERT_EQ(vncReadExact(peer, answer.data(), int(answer.size()), 0), 10);
        SDL_mutexP(session.mutex);
        int black = -1;
        for (int i = 0; i < kImages && black < 0; i++) {
            const uint8_t *pixel = static_cast<const uint8_t *>(session.framebuffer->pixels) +
                                   size_t(kImageHeight - 1) * session.framebuffer->pitch +
                                   size_t(i * kImageWidth + kImageWidth - 1) * 4;
            if (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0)
                black = i;
        }
        SDL_mutexV(session.mutex);
        EXPECT_EQ(black, -1) << "image " << black << " was not committed when the answer came";
        EXPECT_EQ(answer, fence(1, {0x42}));
        close(peer);
        vncCloseSession(&session);
    }
}

// A key queued while the server sends message after message (a Bell every 2 ms) leaves at
// once in live pace, where frame pace would keep it until the server is quiet. At 2 frames a
// second, at once is well within half a frame period, however busy the machine.
TEST(LivePace, AKeyQueuedWhileTheServerStreamsLeavesAtOnce) {
    ScriptedServer server;
    const size_t handshake = clientHandshakeLength(3);
    server.send(Builder().append(serverHandshake(kWidth, kHeight)).u8(kMsgBell).bytes).expect(handshake);
    for (int i = 0; i < 400; i++)
        server.send({kMsgBell}).pause(2);
    server.start();
    Live live(server, kVncPaceLive, "raw", 3, 2);
    ASSERT_EQ(live.opened, 1);
    ASSERT_TRUE(server.waitReceived(handshake));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(server.finished()) << "the server must still be sending";
    const Clock::time_point queued = Clock::now();
    ASSERT_EQ(vncQueueKeyEvent(&live.session, 1, 0x61), 1);
    ASSERT_TRUE(live.waitMessages(1));
    EXPECT_EQ(live.messages()[0], keyEvent(1, 0x61));
    EXPECT_LT(live.arrival(0) - queued, std::chrono::milliseconds(250));
    EXPECT_FALSE(server.finished()) << "it left while the server still sent";
}

// In live pace a pointer motion replaces the motion queued last when nothing came after it;
// a press or a release, a key, and anything queued after them keep their place, and a motion
// never moves a press. Frame pace appends every one, as it did.
TEST(LivePace, AQueuedMotionIsReplacedAndNothingElse) {
    for (VncPace pace : {kVncPaceLive, kVncPaceFrame}) {
        SCOPED_TRACE(pace == kVncPaceLive ? "live" : "frame");
        ScriptedServer server;
        server.send(serverHandshake(kWidth, kHeight));
        server.start();
        VncSession session{};
        VncConnectSettings settings = loopbackSettings(server.port(), "raw", "", 10);
        settings.pace = pace;
        ASSERT_EQ(vncConnectSession(&session, &settings), 1);  // no thread: nothing is flushed
        struct Step {
            bool key;
            uint8_t buttons;
            uint16_t x, y;
        } steps[] = {
            {false, 0, 1, 1},    // motion
            {false, 0, 2, 2},    // replaces it
            {false, 1, 3, 3},    // press
            {false, 1, 4, 4},    // a drag: a motion after the press, appended
            {false, 1, 5, 5},    // replaces the drag's motion
            {true, 1, 0x61, 0},  // key
            {false, 1, 6, 6},    // a motion after the key: appended
            {false, 0, 7, 7},    // release
            {false, 0, 8, 8},    // motion
        };
        for (const Step &step : steps) {
            if (step.key)
                ASSERT_EQ(vncQueueKeyEvent(&session, 1, step.x), 1);
            else
                ASSERT_EQ(vncQueuePointerEvent(&session, step.buttons, step.x, step.y), 1);
        }
        Builder want;
        if (pace == kVncPaceLive) {
            want.append(pointerEvent(0, 2, 2))
                .append(pointerEvent(1, 3, 3))
                .append(pointerEvent(1, 5, 5))
                .append(keyEvent(1, 0x61))
                .append(pointerEvent(1, 6, 6))
                .append(pointerEvent(0, 7, 7))
                .append(pointerEvent(0, 8, 8));
        } else {
            for (const Step &step : steps)
                want.append(step.key ? keyEvent(1, step.x) : pointerEvent(step.buttons, step.x, step.y));
        }
        EXPECT_EQ(Bytes(session.outBuffer, session.outBuffer + session.outLength), want.bytes);
        vncCloseSession(&session);
    }
}

// The viewer is told of committed updates once until it takes them: three updates write the
// descriptor once; after the take the next update tells it again. An update whose images the
// workers still decode tells it once they are committed.
TEST(LivePace, TheViewerIsToldOnceATake) {
    StreamSession s(64, 48);
    const int news = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(news, 0);
    s.session.internals->notifyFd = news;
    auto told = [&] {
        uint64_t count = 0;
        return read(news, &count, sizeof count) == sizeof count ? int(count) : 0;
    };
    const Bytes update = updateHeader(1).rect(0, 0, 1, 1, kEncodingRaw).pixel(0x0A0B0C).bytes;
    for (int i = 0; i < 3; i++) {
        s.send(update);
        ASSERT_EQ(s.process(), 1);
    }
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(told(), 0);
    SDL_Surface *target = SDL_CreateRGBSurface(SDL_SWSURFACE, 64, 48, 32, 0xFF, 0xFF00, 0xFF0000, 0);
    EXPECT_EQ(vncTakeUpdate(&s.session, target, nullptr), 1);
    s.send(update);
    ASSERT_EQ(s.process(), 1);
    EXPECT_EQ(told(), 1);
    // A take that finds nothing still counts as a look.
    EXPECT_EQ(vncTakeUpdate(&s.session, target, nullptr), 1);
    EXPECT_EQ(vncTakeUpdate(&s.session, target, nullptr), 0);
    s.send(emptyUpdate());
    ASSERT_EQ(s.process(), 1);
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(vncTakeUpdate(&s.session, target, nullptr), 0);

    s.useThreads(2);
    Bytes image = jpegOf(32, 24, 1);
    s.send(updateHeader(1)
               .rect(0, 0, 32, 24, kEncodingTight)
               .u8(0x90)
               .compact(uint32_t(image.size()))
               .append(image)
               .bytes);
    ASSERT_EQ(s.process(), 1);  // the image is committed by now
    EXPECT_EQ(told(), 1);
    SDL_FreeSurface(target);
    close(news);
}

// Teardown while continuous updates stream in, fences come and the viewer queues input: the
// close returns, logs nothing and leaves a blank record. Under ThreadSanitizer this is the
// wake descriptor's, the news' and the stop's check.
TEST(LivePace, CloseWhileContinuousUpdatesRunIsCleanAndSilent) {
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        ScriptedServer server;
        server.send(serverHandshake(64, 48)).expect(clientHandshakeLength(3)).send(kEndOfContinuousUpdates);
        for (int i = 0; i < 300; i++) {
            server.send(
                updateHeader(1).rect(uint16_t(i % 60), 0, 4, 4, kEncodingRaw).fill(64, uint8_t(i)).bytes);
            if (i % 10 == 0)
                server.send(fence(0x80000003, {uint8_t(i)}));
            if (i % 50 == 0)
                server.pause(1);
        }
        server.pause(2000);
        server.start();
        const int news = eventfd(0, EFD_NONBLOCK);
        VncSession session{};
        std::string output = captureStdout([&] {
            VncConnectSettings settings = loopbackSettings(server.port(), "raw", "", 30);
            settings.pace = kVncPaceLive;
            settings.notifyFd = news;
            settings.notifyEvent = SDL_USEREVENT;
            ASSERT_EQ(vncOpenSession(&session, &settings), 1);
            std::atomic<bool> typing{true};
            std::thread viewer([&] {
                SDL_Surface *target =
                    SDL_CreateRGBSurface(SDL_SWSURFACE, 64, 48, 32, 0xFF, 0xFF00, 0xFF0000, 0);
                for (int i = 0; typing.load(); i++) {
                    vncQueueKeyEvent(&session, i & 1, 0x61);
                    vncQueuePointerEvent(&session, 0, i % 64, i % 48);
                    vncTakeUpdate(&session, target, nullptr);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                SDL_FreeSurface(target);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));
            typing = false;
            viewer.join();
            vncCloseSession(&session);
        });
        EXPECT_EQ(output, "");
        EXPECT_EQ(session.thread, nullptr);
        EXPECT_EQ(session.mutex, nullptr);
        EXPECT_EQ(session.internals, nullptr);
        close(news);
    }
}
