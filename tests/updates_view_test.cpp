// Updates for the view only, against the scripted server: the request bytes as the viewer
// pans, the clipping at each edge of the framebuffer, no request while the view is wholly
// outside it, the full request after a resize, the whole framebuffer while the overview
// shows, and the wider view at half size.
#include "loopback_session.h"
#include "real_server.h"
#include "scripted_server.h"
#include "stream_session.h"
#include "viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint16_t kWidth = 1000;
constexpr uint16_t kHeight = 800;
constexpr int32_t kDesktopSize = -223;

Bytes request(uint8_t incremental, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return Builder().u8(3).u8(incremental).u16(x).u16(y).u16(w).u16(h).bytes;  // FramebufferUpdateRequest
}

Bytes keyEvent(uint32_t keysym) {
    return Builder().u8(4).u8(1).u16(0).u32(keysym).bytes;  // KeyEvent: type, down, padding, keysym
}

// A session opened against the scripted server, and the client's messages after its
// handshake, one entry each.
class ViewSession {
  public:
    explicit ViewSession(const Bytes &afterHandshake = {}, const char *methods = "raw")
        : handshake_(clientHandshakeLength(methods == std::string("raw") ? 1 : 2)) {
        server_.send(serverHandshake(kWidth, kHeight));
        if (!afterHandshake.empty())
            server_.expect(handshake_ + 50).send(afterHandshake);  // after a few requests
        server_.start();
        EXPECT_EQ(openLoopback(&session, server_.port(), methods, "", 100), 1);
    }
    ~ViewSession() { vncCloseSession(&session); }

    // The messages received so far, from the first update request on.
    std::vector<Bytes> messages() const { return splitClientMessages(server_.received(), handshake_ - 10); }

    // Waits until message arrives at index `from` or later; its index, or -1 after 10 s.
    int waitFor(const Bytes &message, size_t from = 0) const {
        int found = -1;
        ::waitFor([&] {
            std::vector<Bytes> got = messages();
            for (size_t i = from; i < got.size(); i++)
                if (got[i] == message) {
                    found = int(i);
                    return true;
                }
            return false;
        });
        return found;
    }

    VncSession session{};

  private:
    size_t handshake_;
    ScriptedServer server_;
};

}  // namespace

// The request follows the view, widened by 64 on each side: the one before the pan and the
// one after are exact, and once the first request for the new view has gone out, every
// later one is for it.
TEST(UpdatesView, RequestsFollowThePan) {
    ViewSession s;
    ViewerState state = initialViewerState();
    state.updatesView = 1;
    tellView(&state, &s.session);
    // View (0, 0): clipped at the left and top, 64 more on the right and below.
    const Bytes before = request(1, 0, 0, 384, 304);
    int first = s.waitFor(before);
    ASSERT_GE(first, 0) << describeMessages(s.messages());

    state.pointerX = 300;
    state.pointerY = 200;
    state.panState = kPanArmed;
    handlePointer(&state, kPointerMotion, 100, 50, 0, &s.session);  // the view moves to (200, 150)
    ASSERT_EQ(state.viewport.x, 200);
    ASSERT_EQ(state.viewport.y, 150);
    tellView(&state, &s.session);
    const Bytes after = request(1, 136, 86, 448, 368);
    int moved = s.waitFor(after, size_t(first));
    ASSERT_GE(moved, 0) << describeMessages(s.messages());
    ASSERT_GE(s.waitFor(after, size_t(moved) + 1), 0) << "and the next one again";

    std::vector<Bytes> got = s.messages();
    EXPECT_EQ(got[0], request(0, 0, 0, kWidth, kHeight)) << "the first request is for everything";
    for (size_t i = 1; i < got.size(); i++) {
        if (int(i) < first)
            EXPECT_EQ(got[i], request(1, 0, 0, kWidth, kHeight)) << "before the view was told, " << i;
        else if (int(i) < moved)
            EXPECT_EQ(got[i], before) << i;
        else
            EXPECT_EQ(got[i], after) << i;
    }
}

// Views at each edge of a 1000 x 800 framebuffer, one after another on one session; a view
// whose widened rectangle lies wholly outside sends no request until it comes back.
TEST(UpdatesView, ClipsAtEachEdgeAndSendsNothingOutside) {
    struct Step {
        const char *name;
        SDL_Rect view;
        Bytes expected;  // empty: no request at all
    };
    const Step steps[] = {
        {"left and top edges", {0, 0, 320, 240}, request(1, 0, 0, 384, 304)},
        {"inside", {100, 100, 320, 240}, request(1, 36, 36, 448, 368)},
        {"right edge", {700, 0, 320, 240}, request(1, 636, 0, 364, 304)},
        {"bottom edge", {0, 600, 320, 240}, request(1, 0, 536, 384, 264)},
        {"bottom-right corner", {680, 560, 320, 240}, request(1, 616, 496, 384, 304)},
        {"partly past the right edge", {950, 300, 320, 240}, request(1, 886, 236, 114, 368)},
        {"the margin alone reaches in", {1063, 0, 320, 240}, request(1, 999, 0, 1, 304)},
        {"wholly right of it", {1064, 0, 320, 240}, {}},
        {"wholly below it", {0, 864, 320, 240}, {}},
        {"back over it", {500, 400, 320, 240}, request(1, 436, 336, 448, 368)},
    };
    ViewSession s;
    size_t from = 0;
    uint32_t marker = 0x100;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(vncSetViewRect(&s.session, &step.view), 1);
        // Each pass flushes the queue and then builds its request from the view: the pass
        // that sends a marker queued after the view was set sends the request for that view.
        ASSERT_EQ(vncQueueKeyEvent(&s.session, 1, marker), 1);
        int at = s.waitFor(keyEvent(marker), from);
        ASSERT_GE(at, 0) << describeMessages(s.messages());
        marker++;
        if (!step.expected.empty()) {
            int found = s.waitFor(step.expected, size_t(at));
            ASSERT_EQ(found, at + 1) << describeMessages(s.messages());
            from = size_t(found);
            continue;
        }
        // Nothing after this marker until a second one, sent passes later, has arrived.
        ASSERT_EQ(vncQueueKeyEvent(&s.session, 1, marker), 1);
        int next = s.waitFor(keyEvent(marker), size_t(at));
        ASSERT_EQ(next, at + 1) << describeMessages(s.messages());
        marker++;
        from = size_t(next);
    }
}

// After a DesktopSize the next request is for the whole new framebuffer, not incremental;
// the ones after it follow the view, clipped to the new size.
TEST(UpdatesView, TheRequestAfterAResizeIsForTheWholeNewFramebuffer) {
    ViewSession s(updateHeader(1).rect(0, 0, 800, 600, kDesktopSize).bytes, "raw,desktop");
    const SDL_Rect view = {700, 500, 320, 240};
    ASSERT_EQ(vncSetViewRect(&s.session, &view), 1);
    int full = s.waitFor(request(0, 0, 0, 800, 600));
    ASSERT_GE(full, 0) << describeMessages(s.messages());
    int next = s.waitFor(request(1, 636, 436, 164, 164), size_t(full));
    EXPECT_EQ(next, full + 1) << describeMessages(s.messages());
    std::vector<Bytes> got = s.messages();
    for (int i = 1; i < full; i++)
        EXPECT_TRUE(got[size_t(i)] == request(1, 0, 0, kWidth, kHeight) ||
                    got[size_t(i)] == request(1, 636, 436, 364, 364))
            << "before the resize, " << i << ": " << describeMessages(got);
}

// A tap of Left Ctrl shows the overview: the requests cover the whole framebuffer while it
// shows, and the view again once a second tap has ended it.
TEST(UpdatesView, TheOverviewAsksForTheWholeFramebuffer) {
    ViewSession s;
    ViewerState state = initialViewerState();
    state.updatesView = 1;
    SDL_Surface *screen = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_EQ(fitViewer(&state, screen->format, kWidth, kHeight), 1);
    state.viewport.x = 400;
    state.viewport.y = 300;
    tellView(&state, &s.session);
    const Bytes view = request(1, 336, 236, 448, 368);
    int at = s.waitFor(view);
    ASSERT_GE(at, 0) << describeMessages(s.messages());

    auto tap = [&] {
        for (uint8_t type : {uint8_t(SDL_KEYDOWN), uint8_t(SDL_KEYUP)}) {
            SDL_Event event{};
            event.key.type = type;
            event.key.keysym.sym = SDLK_LCTRL;
            handleEvent(&state, &event, &s.session);
        }
        tellView(&state, &s.session);
    };
    tap();
    ASSERT_NE(state.overview.picture, nullptr);
    int whole = s.waitFor(request(1, 0, 0, kWidth, kHeight), size_t(at));
    ASSERT_GE(whole, 0) << describeMessages(s.messages());
    tap();
    ASSERT_EQ(state.overview.picture, nullptr);
    EXPECT_GE(s.waitFor(view, size_t(whole)), 0) << describeMessages(s.messages());
    releaseViewer(&state);
    SDL_FreeSurface(screen);
}

// At half size the view is 640 x 480 desktop pixels: the requests cover that, widened by 64;
// back at 1:1 in the same place they cover the 320 x 240 again.
TEST(UpdatesView, AtHalfSizeTheRequestsCoverTheWiderView) {
    ViewSession s;
    ViewerState state = initialViewerState();
    state.updatesView = 1;
    SDL_Surface *screen = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_EQ(fitViewer(&state, screen->format, kWidth, kHeight), 1);
    setZoomMode(&state, kViewHalf);
    state.viewport.x = 100;
    state.viewport.y = 100;
    tellView(&state, &s.session);
    int half = s.waitFor(request(1, 36, 36, 768, 608));
    ASSERT_GE(half, 0) << describeMessages(s.messages());
    setZoomMode(&state, kViewActual);
    tellView(&state, &s.session);
    EXPECT_GE(s.waitFor(request(1, 36, 36, 448, 368), size_t(half)), 0) << describeMessages(s.messages());
    releaseViewer(&state);
    SDL_FreeSurface(screen);
}
