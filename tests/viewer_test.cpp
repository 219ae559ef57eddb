// The viewer loop: the pointer path and panning, what a pass draws, and how a quit ends
// the loop, run under SDL's dummy video driver against a hand-built session record.
#include "banner_picture.h"
#include "core/internal.h"
#include "dummy_screen.h"
#include "loopback_session.h"
#include "pace.h"
#include "real_server.h"
#include "rfbproto.h"
#include "scripted_server.h"
#include "viewer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A built session without a connection, as the loop sees it: the queue, a framebuffer in
// the library's format (red in the low byte) and the frame rate.
struct FakeSession {
    VncSession session{};
    FakeSession(int fbWidth = 320, int fbHeight = 240) {
        EXPECT_EQ(vncBuildSession(&session, fbWidth, fbHeight, 100), 1);
    }
    ~FakeSession() { vncCloseSession(&session); }
    Bytes queued() const { return Bytes(session.outBuffer, session.outBuffer + session.outLength); }
    // Red left of x = split, blue from there on.
    void paintHalves(int split) {
        SDL_Surface *fb = session.framebuffer;
        SDL_FillRect(fb, nullptr, SDL_MapRGB(fb->format, 0xFF, 0, 0));
        SDL_Rect right = {Sint16(split), 0, Uint16(fb->w - split), Uint16(fb->h)};
        SDL_FillRect(fb, &right, SDL_MapRGB(fb->format, 0, 0, 0xFF));
    }
    // As the receiving thread leaves it after committing the whole framebuffer.
    void markUpdated() {
        session.updateRect =
            SDL_Rect{0, 0, uint16_t(session.framebuffer->w), uint16_t(session.framebuffer->h)};
        session.fbUpdated = 1;
    }
};

Builder &pointerEvent(Builder &b, uint8_t mask, uint16_t x, uint16_t y) {
    return b.u8(5).u8(mask).u16(x).u16(y);  // PointerEvent: type, buttons, x, y
}

Builder &keyEvent(Builder &b, uint8_t down, uint32_t keysym) {
    return b.u8(4).u8(down).u16(0).u32(keysym);  // KeyEvent: type, down, padding, keysym
}

void nonPointerEvent(ViewerState *state, VncSession *session) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    handleEvent(state, &event, session);
}

}  // namespace

TEST(PointerPath, SendsFramebufferCoordinatesAndFiveButtons) {
    FakeSession s;
    ViewerState state = initialViewerState();
    handlePointer(&state, kPointerMotion, 300, 200, SDL_BUTTON_LMASK | SDL_BUTTON_RMASK, &s.session);
    handlePointer(&state, kPointerPress, 10, 20, 0xFF, &s.session);   // bits above wheel down are dropped
    EXPECT_EQ(s.queued(), (Bytes{5, 5, 0x01, 0x2C, 0x00, 0xC8,        // (300, 200), buttons 1 and 3
                                 5, 0x1F, 0x00, 0x0A, 0x00, 0x14}));  // (10, 20), buttons 1 to 5
    EXPECT_EQ(state.viewport.x, 0);
    EXPECT_EQ(state.panState, kPanOff);
}

TEST(PointerPath, PanFollowsThePointerAndOffsetsLaterEvents) {
    FakeSession s;
    ViewerState state = initialViewerState();
    Builder expected;
    handlePointer(&state, kPointerMotion, 200, 150, 0, &s.session);
    pointerEvent(expected, 0, 200, 150);

    state.panState = kPanArmed;                                      // as a pan key press leaves it
    handlePointer(&state, kPointerMotion, 150, 110, 0, &s.session);  // pointer 50 left, 40 up
    EXPECT_EQ(state.panState, kPanMoved);
    EXPECT_EQ(state.viewport.x, 50);
    EXPECT_EQ(state.viewport.y, 40);
    EXPECT_EQ(state.viewport.w, kViewWidth);
    EXPECT_EQ(state.viewport.h, kViewHeight);

    nonPointerEvent(&state, &s.session);  // the next event of any kind ends the pan step
    EXPECT_EQ(state.panState, kPanArmed);
    handlePointer(&state, kPointerPress, 170, 120, SDL_BUTTON_LMASK, &s.session);  // a button moves nothing
    EXPECT_EQ(state.panState, kPanMoved);
    EXPECT_EQ(state.viewport.x, 50);
    EXPECT_EQ(state.viewport.y, 40);
    nonPointerEvent(&state, &s.session);
    handlePointer(&state, kPointerMotion, 160, 100, 0,
                  &s.session);  // from the button's position: 10 left, 20 up
    EXPECT_EQ(state.viewport.x, 60);
    EXPECT_EQ(state.viewport.y, 60);

    state.panState = kPanOff;  // pan key released
    handlePointer(&state, kPointerMotion, 10, 20, SDL_BUTTON_MMASK, &s.session);
    pointerEvent(expected, 2, 70, 80);
    EXPECT_EQ(s.queued(), expected.bytes);
}

TEST(PointerPath, PanStopsAtZeroIn16Bits) {
    struct {
        const char *name;
        Sint16 x;         // viewport x before
        int from, to;     // pointer x before and after
        Sint16 expected;  // viewport x after
    } cases[] = {
        {"towards negative stops at 0", 10, 100, 150, 0},
        {"exactly to 0", 50, 100, 150, 0},
        {"a 16-bit result of 32768 reads negative", 30000, 5000, 2232, 0},
        {"32767 is still positive", 30000, 5000, 2233, 32767},
        {"no upper bound below that", 1000, 1500, 0, 2500},
    };
    for (const auto &c : cases) {
        FakeSession s;
        ViewerState state = initialViewerState();
        state.viewport.x = c.x;
        state.pointerX = c.from;
        state.panState = kPanArmed;
        handlePointer(&state, kPointerMotion, c.to, 0, 0, &s.session);
        EXPECT_EQ(state.viewport.x, c.expected) << c.name;
        EXPECT_EQ(state.viewport.y, 0) << c.name;
        EXPECT_EQ(s.session.outLength, 0) << c.name;
    }
}

TEST(PointerPath, CoordinatesWrapAsUnsigned16Bits) {
    FakeSession s;
    ViewerState state = initialViewerState();
    state.viewport.x = 30000;
    state.viewport.y = 1;
    handlePointer(&state, kPointerMotion, 40000, 65535, 0, &s.session);
    Builder expected;
    pointerEvent(expected, 0, 4464, 0);  // 70000 and 65536 keep their low 16 bits
    EXPECT_EQ(s.queued(), expected.bytes);
}

class ViewerLoop : public DummyScreenTest {
  protected:
    void SetUp() override {
        DummyScreenTest::SetUp();
        // Anything but black, so that the loop's own clearing shows.
        SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0x11, 0x22, 0x33));
    }
    static void push(uint8_t type, int sym = 0, int mod = 0) {
        SDL_Event event{};
        event.type = type;
        if (type == SDL_KEYDOWN || type == SDL_KEYUP) {
            event.key.type = type;
            event.key.keysym.sym = SDLKey(sym);
            event.key.keysym.mod = SDLMod(mod);
        }
        ASSERT_EQ(SDL_PushEvent(&event), 0);
    }
    // The loop on the session until a quit, without reconnecting.
    static int run(FakeSession &s) {
        VncSession *session = &s.session;
        return runViewer(screen, &session, nullptr, 0);
    }
    // Opens s on the scripted server (raw, at 100 frames a second) and fits state to its
    // framebuffer on the screen.
    static void openAndFit(VncSession *s, const ScriptedServer &server, ViewerState *state) {
        ASSERT_EQ(openLoopback(s, server.port(), "raw", "", 100), 1);
        int width = 0, height = 0;
        vncTakeFramebufferSize(s, &width, &height);
        ASSERT_EQ(fitViewer(state, screen->format, width, height), 1);
    }
};

constexpr uint32_t kBackdropRgb = 0xF00014;

TEST_F(ViewerLoop, QuitEndsThePassAfterTheRemainingEvents) {
    FakeSession s;
    push(SDL_KEYDOWN, 'a');
    push(SDL_QUIT);
    push(SDL_KEYDOWN, 'b');
    EXPECT_EQ(run(s), 1);
    Builder expected;
    keyEvent(expected, 1, 'a');
    keyEvent(expected, 1, 'b');
    EXPECT_EQ(s.queued(), expected.bytes);
}

TEST_F(ViewerLoop, CtrlEscapeQuitsAndIsSent) {
    FakeSession s;
    push(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
    push(SDL_KEYDOWN, SDLK_ESCAPE, KMOD_LCTRL);
    push(SDL_KEYDOWN, 'x', KMOD_LCTRL);
    EXPECT_EQ(run(s), 1);
    Builder expected;
    keyEvent(expected, 1, 0xFFE3);  // Control_L
    keyEvent(expected, 1, 0xFF1B);  // Escape
    keyEvent(expected, 1, 'x');
    EXPECT_EQ(s.queued(), expected.bytes);
}

TEST_F(ViewerLoop, StaysBlackUntilTheFirstUpdate) {
    FakeSession s;
    push(SDL_QUIT);
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(screenRgb(0, 0), 0u);
    EXPECT_EQ(screenRgb(319, 239), 0u);
}

TEST_F(ViewerLoop, SmallFramebufferLeavesTheBackdropColour) {
    FakeSession s(200, 150);
    SDL_FillRect(s.session.framebuffer, nullptr, SDL_MapRGB(s.session.framebuffer->format, 0xFF, 0, 0));
    s.markUpdated();
    push(SDL_QUIT);
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(s.session.fbUpdated, 0);
    EXPECT_EQ(screenRgb(0, 0), 0xFF0000u);
    EXPECT_EQ(screenRgb(199, 149), 0xFF0000u);
    EXPECT_EQ(screenRgb(200, 0), kBackdropRgb);
    EXPECT_EQ(screenRgb(0, 150), kBackdropRgb);
    EXPECT_EQ(screenRgb(319, 239), kBackdropRgb);
}

TEST_F(ViewerLoop, PointerStateReachesTheServer) {
    FakeSession s;
    SDL_WarpMouse(30, 40);  // the dummy driver queues a motion event and keeps the position
    push(SDL_QUIT);
    EXPECT_EQ(run(s), 1);
    Builder expected;
    pointerEvent(expected, 0, 30, 40);
    EXPECT_EQ(s.queued(), expected.bytes);
}

// A click and a wheel step whose press and release are drained in the same pass: each
// press reaches the server with its button down, each release with it up.
TEST_F(ViewerLoop, ButtonsDrainedInOnePassKeepTheirPresses) {
    FakeSession s;
    SDL_WarpMouse(12, 34);
    for (uint8_t button : {uint8_t(SDL_BUTTON_LEFT), uint8_t(SDL_BUTTON_WHEELUP)})
        for (uint8_t type : {uint8_t(SDL_MOUSEBUTTONDOWN), uint8_t(SDL_MOUSEBUTTONUP)}) {
            SDL_Event event{};
            event.button.type = type;
            event.button.button = button;
            event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            ASSERT_EQ(SDL_PushEvent(&event), 0);
        }
    push(SDL_QUIT);
    EXPECT_EQ(run(s), 1);
    Builder expected;
    pointerEvent(expected, 0, 12, 34);  // the warp's motion
    pointerEvent(expected, 1, 12, 34);  // left down
    pointerEvent(expected, 0, 12, 34);  // left up
    pointerEvent(expected, 8, 12, 34);  // wheel up: bit 3
    pointerEvent(expected, 0, 12, 34);
    EXPECT_EQ(s.queued(), expected.bytes);
}

// A pan step handled after the quit, in the same pass: the pointer event pans instead of
// being sent (towards negative, so the viewport stays at 0), and the pass redraws without
// an update, which shows the backdrop instead of the cleared screen.
TEST_F(ViewerLoop, PanStepRedrawsWithoutAnUpdate) {
    FakeSession s;
    push(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
    push(SDL_QUIT);
    SDL_WarpMouse(100, 80);
    EXPECT_EQ(run(s), 1);
    Builder expected;
    keyEvent(expected, 1, 0xFFE3);  // Control_L only: no pointer event
    EXPECT_EQ(s.queued(), expected.bytes);
    EXPECT_EQ(screenRgb(0, 0), kBackdropRgb);
    EXPECT_EQ(screenRgb(319, 239), kBackdropRgb);
}

namespace {

// A red Raw update of the whole of a width x height framebuffer.
Bytes redUpdate(uint16_t width, uint16_t height) {
    Builder update;
    update.u8(kMsgFramebufferUpdate).u8(0).u16(1).rect(0, 0, width, height, kEncodingRaw);
    for (int i = 0; i < width * height; i++)
        update.pixel(0x0000FF);  // red in the first byte
    return update.bytes;
}

}  // namespace

// The server closes in the middle of an update: the pass after the receiving thread's end
// shows "link lost" over the view's bottom rows, on the screen alone (the backdrop keeps the
// picture under it); standard output has the thread's one line and nothing more; keys and
// the pointer handled after it queue nothing.
TEST_F(ViewerLoop, ALostLinkShowsTheBannerOverTheLastPictureAndQueuesNothing) {
    // clang-format off
    const Bytes cut = Builder()
                          .u8(kMsgFramebufferUpdate).u8(0).u16(1)  // one rectangle
                          .rect(0, 0, 10, 10, kEncodingRaw)        // 400 bytes of pixels
                          .fill(100, 0x55)                         // of which 100 arrive
                          .bytes;
    // clang-format on
    ScriptedServer server;
    server.send(serverHandshake(320, 240)).expect(clientHandshakeLength(1)).send(redUpdate(320, 240));
    server.send(cut).close();
    server.start();
    VncSession s{};
    VncSession *session = &s;
    ViewerState state = initialViewerState();
    std::string output = captureStdout([&] {
        ASSERT_NO_FATAL_FAILURE(openAndFit(&s, server, &state));
        EXPECT_TRUE(waitFor([&] { return viewerPass(&state, screen, &session, nullptr) && state.linkLost; }));
    });
    EXPECT_EQ(output, ">>> Error: Error on pixel data. Got 100 of 400 bytes.\n");
    EXPECT_STREQ(state.banner, "link lost");
    EXPECT_EQ(bannerDifference([](int x, int y) { return screenRgb(x, y); }, kLinkLostBanner, true), "");
    for (int x : {0, 319})
        EXPECT_EQ(screenRgb(x, 227), 0xFF0000u) << "the picture above the banner, at " << x;
    EXPECT_EQ(surfaceRgb(state.backdrop, 10, 235), 0xFF0000u) << "the backdrop under the banner";

    const int queued = s.outLength;
    push(SDL_KEYDOWN, 'a');
    push(SDL_KEYUP, 'a');
    SDL_WarpMouse(30, 40);
    EXPECT_EQ(viewerPass(&state, screen, &session, nullptr), 1);
    EXPECT_EQ(s.outLength, queued) << "nothing queued once the link is gone";
    EXPECT_EQ(session, &s);
    releaseViewer(&state);
    vncCloseSession(&s);
}

// A session in the clear says "not encrypted" over the picture's bottom rows for its first
// 5 s, then the picture shows whole; a lost link's banner takes its place; a session inside
// TLS says nothing. Standard output says nothing of it.
TEST_F(ViewerLoop, ASessionInTheClearSaysSoOnTheBannerForItsFirstSeconds) {
    const Bytes tlsNone = Builder().text("RFB 003.008\n").u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(257).bytes;
    const Bytes handshake = serverHandshake(320, 240);
    const Bytes serverInit(handshake.begin() + 18, handshake.end());  // after version, types and result
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLSNone" : "None");
        SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0x11, 0x22, 0x33));
        ScriptedServer server;
        if (tls)
            server.send(tlsNone).expect(12 + 7).send({1}).startTls().send(
                Builder().u32(0).append(serverInit).bytes);
        else
            server.send(handshake);
        server.expect(clientHandshakeLength(1) - 14).send(redUpdate(320, 240)).pause(20000);
        server.start();
        VncSession s{};
        VncSession *session = &s;
        ViewerState state = initialViewerState();
        std::string output = captureStdout([&] {
            ASSERT_NO_FATAL_FAILURE(openAndFit(&s, server, &state));
            Uint32 warned = SDL_GetTicks();
            warnIfInTheClear(&state, &s);
            EXPECT_TRUE(waitFor([&] {
                return viewerPass(&state, screen, &session, nullptr) && screenRgb(0, 0) == 0xFF0000u;
            }));
            if (tls) {
                EXPECT_STREQ(state.banner, "");
                EXPECT_EQ(screenRgb(0, 239), 0xFF0000u) << "no banner";
                return;
            }
            EXPECT_STREQ(state.banner, "not encrypted");
            EXPECT_EQ(
                bannerDifference([](int x, int y) { return screenRgb(x, y); }, kNotEncryptedBanner, true),
                "");
            EXPECT_EQ(screenRgb(0, 227), 0xFF0000u) << "the picture above the banner";
            EXPECT_GE(state.clearWarningEnds - warned, 5000u);
            EXPECT_LE(state.clearWarningEnds - warned, 5000u + (SDL_GetTicks() - warned) + 1);
            // Its time up, the next pass takes it away.
            state.clearWarningEnds = SDL_GetTicks();
            EXPECT_EQ(viewerPass(&state, screen, &session, nullptr), 1);
            EXPECT_STREQ(state.banner, "");
            EXPECT_EQ(screenRgb(0, 239), 0xFF0000u) << "the picture's bottom row again";
            // A lost link's banner is not taken away with it.
            warnIfInTheClear(&state, &s);
            setBanner(&state, "link lost");
            state.clearWarningEnds = SDL_GetTicks();
            EXPECT_EQ(viewerPass(&state, screen, &session, nullptr), 1);
            EXPECT_STREQ(state.banner, "link lost");
        });
        EXPECT_EQ(output,
                  tls ? "Security: anonymous TLS - encrypted, but the server is not authenticated.\n" : "");
        releaseViewer(&state);
        vncCloseSession(&s);
    }
}

// The backdrop is at least 2000 x 1080 and as large as the framebuffer; it follows the
// framebuffer's size both ways, and where SDL cannot make it (it refuses widths of 16384
// and more) the least size serves.
TEST_F(ViewerLoop, BackdropFitsTheFramebufferOrFallsBackToTheLeastSize) {
    struct Case {
        int fbWidth, fbHeight;
        int width, height;  // the backdrop's
    };
    const Case steps[] = {
        {320, 240, 2000, 1080},     {2560, 1440, 2560, 1440}, {3840, 100, 3840, 1080},
        {800, 600, 2000, 1080},     {2000, 1081, 2000, 1081}, {16384, 10, 2000, 1080},
        {20000, 20000, 2000, 1080},
    };
    SDL_Surface *backdrop = nullptr;
    for (const Case &c : steps) {
        SCOPED_TRACE(testing::Message() << c.fbWidth << " x " << c.fbHeight);
        if (backdrop != nullptr)
            SDL_FillRect(backdrop, nullptr, 0);  // what the last framebuffer left
        backdrop = fitBackdrop(backdrop, screen->format, c.fbWidth, c.fbHeight);
        ASSERT_NE(backdrop, nullptr);
        EXPECT_EQ(backdrop->w, c.width);
        EXPECT_EQ(backdrop->h, c.height);
        EXPECT_EQ(backdrop->format->BitsPerPixel, screen->format->BitsPerPixel);
        uint8_t r, g, b;
        uint32_t corner = static_cast<uint32_t *>(
            backdrop->pixels)[(backdrop->h - 1) * backdrop->pitch / 4 + backdrop->w - 1];
        SDL_GetRGB(corner, backdrop->format, &r, &g, &b);
        EXPECT_EQ(uint32_t(r) << 16 | uint32_t(g) << 8 | b, kBackdropRgb)
            << "repainted in the backdrop colour";
    }
    SDL_FreeSurface(backdrop);
}

namespace {

SDL_Event keyEvent(uint8_t type, int sym, int mod = 0) {
    SDL_Event event{};
    event.key.type = type;
    event.key.keysym.sym = SDLKey(sym);
    event.key.keysym.mod = SDLMod(mod);
    return event;
}
SDL_Event down(int sym, int mod = 0) { return keyEvent(SDL_KEYDOWN, sym, mod); }
SDL_Event up(int sym, int mod = 0) { return keyEvent(SDL_KEYUP, sym, mod); }
SDL_Event plain(uint8_t type) {
    SDL_Event event{};
    event.type = type;
    return event;
}
SDL_Event button(uint8_t type) {
    SDL_Event event{};
    event.button.type = type;
    event.button.button = SDL_BUTTON_LEFT;
    return event;
}

// A loop state with a backdrop for a framebuffer of the session's size.
struct Viewer {
    ViewerState state = initialViewerState();
    SDL_Surface *format = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    explicit Viewer(const FakeSession &s) {
        EXPECT_EQ(fitViewer(&state, format->format, s.session.fbWidth, s.session.fbHeight), 1);
    }
    ~Viewer() {
        releaseViewer(&state);
        SDL_FreeSurface(format);
    }
    void handle(const std::vector<SDL_Event> &events, VncSession *session) {
        for (const SDL_Event &event : events)
            handleEvent(&state, &event, session);
    }
    bool shown() const { return state.overview.picture != nullptr; }
};

}  // namespace

// A tap is a pan key pressed and released with no key or pointer event between; focus,
// expose and the library's own events do not count. Each tap shows or ends the overview.
TEST(Overview, ATapOfAPanKeyTogglesIt) {
    const SDL_Event lctrlDown = down(SDLK_LCTRL, KMOD_LCTRL), lctrlUp = up(SDLK_LCTRL);
    const SDL_Event motion = plain(SDL_MOUSEMOTION);
    struct {
        const char *name;
        std::vector<SDL_Event> events;
        bool shown;
        int panState;
    } cases[] = {
        {"a tap of Left Ctrl", {lctrlDown, lctrlUp}, true, kPanOff},
        {"a tap of key 231", {down(231), up(231)}, true, kPanOff},
        {"Left Ctrl held arms panning", {lctrlDown}, false, kPanArmed},
        {"a key pressed between", {lctrlDown, down('a'), lctrlUp}, false, kPanOff},
        {"a key released between", {lctrlDown, up('a'), lctrlUp}, false, kPanOff},
        {"a pointer motion between", {lctrlDown, motion, lctrlUp}, false, kPanOff},
        {"a button between", {lctrlDown, button(SDL_MOUSEBUTTONDOWN), lctrlUp}, false, kPanOff},
        {"focus, expose and user events do not count",
         {lctrlDown, plain(SDL_ACTIVEEVENT), plain(SDL_VIDEOEXPOSE), plain(SDL_USEREVENT), lctrlUp},
         true,
         kPanOff},
        {"a tap of 231 while Left Ctrl is held", {lctrlDown, down(231), up(231)}, true, kPanOff},
        {"and the Left Ctrl release after it is none",
         {lctrlDown, down(231), up(231), lctrlUp},
         true,
         kPanOff},
        {"a second tap ends it", {lctrlDown, lctrlUp, lctrlDown, lctrlUp}, false, kPanOff},
        {"a release ends a pan step", {lctrlDown, motion, lctrlUp}, false, kPanOff},
        {"Right Ctrl taps nothing", {down(SDLK_RCTRL, KMOD_RCTRL), up(SDLK_RCTRL)}, false, kPanOff},
    };
    for (const auto &c : cases) {
        FakeSession s;
        Viewer v(s);
        v.handle(c.events, &s.session);
        EXPECT_EQ(v.shown(), c.shown) << c.name;
        EXPECT_EQ(v.state.panState, c.panState) << c.name;
    }
}

// A server may give a framebuffer of no pixels: a tap then shows no overview (there is
// nothing to scale, and the scaling would divide by the sides), and the 1:1 view stays.
TEST(Overview, AFramebufferOfNoPixelsHasNone) {
    for (auto size : {std::make_pair(16139, 0), std::make_pair(0, 40), std::make_pair(0, 0)}) {
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
        FakeSession s(size.first, size.second);
        Viewer v(s);
        v.handle({down(SDLK_LCTRL, KMOD_LCTRL), up(SDLK_LCTRL)}, &s.session);
        EXPECT_FALSE(v.shown());
        EXPECT_EQ(showOverview(&v.state.overview, v.state.backdrop, size.first, size.second, kViewWidth,
                               kViewHeight, v.state.backdropColour),
                  0);
        EXPECT_FALSE(v.shown());
    }
}

// While the overview shows, the pointer reaches nothing and pans nothing, keys go on, and a
// press moves the viewport to its point and ends the overview.
TEST(Overview, TakesThePointerAndAPressPicksTheView) {
    FakeSession s(1920, 1080);
    Viewer v(s);
    v.handle({down(SDLK_LCTRL, KMOD_LCTRL), up(SDLK_LCTRL)}, &s.session);
    ASSERT_TRUE(v.shown());
    handlePointer(&v.state, kPointerMotion, 10, 10, 0, &s.session);
    v.handle({down(SDLK_LCTRL, KMOD_LCTRL)}, &s.session);
    handlePointer(&v.state, kPointerMotion, 50, 60, SDL_BUTTON_LMASK, &s.session);  // no pan
    EXPECT_EQ(v.state.panState, kPanArmed);
    v.handle({down('a', KMOD_LCTRL)}, &s.session);
    handlePointer(&v.state, kPointerRelease, 50, 60, 0, &s.session);
    EXPECT_EQ(v.state.viewport.x, 0);
    EXPECT_EQ(v.state.viewport.y, 0);
    ASSERT_TRUE(v.shown());

    handlePointer(&v.state, kPointerPress, 160, 120, SDL_BUTTON_LMASK, &s.session);
    EXPECT_FALSE(v.shown());
    EXPECT_EQ(v.state.viewport.x, 800);  // (960, 540) at the view's centre
    EXPECT_EQ(v.state.viewport.y, 420);
    EXPECT_EQ(v.state.viewport.w, kViewWidth);
    EXPECT_EQ(v.state.redraw, 1);
    // The 1:1 view again: with Left Ctrl released the pointer reaches the server there.
    v.handle({up(SDLK_LCTRL)}, &s.session);
    EXPECT_FALSE(v.shown()) << "a press came between: no tap";
    handlePointer(&v.state, kPointerRelease, 160, 120, 0, &s.session);
    Builder expected;
    keyEvent(expected, 1, 0xFFE3);  // the tap's Left Ctrl, sent as ever
    keyEvent(expected, 0, 0xFFE3);
    keyEvent(expected, 1, 0xFFE3);
    keyEvent(expected, 1, 'a');
    keyEvent(expected, 0, 0xFFE3);
    pointerEvent(expected, 0, 960, 540);
    EXPECT_EQ(s.queued(), expected.bytes);

    // Ctrl+Escape quits from the overview too.
    v.handle({down(SDLK_LCTRL, KMOD_LCTRL), up(SDLK_LCTRL), down(SDLK_ESCAPE, KMOD_LCTRL)}, &s.session);
    EXPECT_TRUE(v.shown());
    EXPECT_EQ(v.state.keepRunning, 0);
}

// A resize during the overview refits it to the new size, and picks land in the new size.
TEST(Overview, ARefitFollowsTheNewFramebufferSize) {
    FakeSession s(1920, 1080);
    Viewer v(s);
    v.handle({down(SDLK_LCTRL, KMOD_LCTRL), up(SDLK_LCTRL)}, &s.session);
    ASSERT_TRUE(v.shown());
    EXPECT_EQ(v.state.overview.fit.picture.y, 30);
    EXPECT_EQ(v.state.overview.fit.picture.h, 180);
    ASSERT_EQ(fitViewer(&v.state, v.format->format, 200, 150), 1);
    ASSERT_TRUE(v.shown());
    EXPECT_EQ(v.state.overview.fit.picture.x, 60);
    EXPECT_EQ(v.state.overview.fit.picture.y, 45);
    EXPECT_EQ(v.state.overview.fit.picture.w, 200);
    EXPECT_EQ(v.state.overview.fit.picture.h, 150);
    EXPECT_EQ(v.state.redraw, 1);
    handlePointer(&v.state, kPointerPress, 300, 200, SDL_BUTTON_LMASK, &s.session);
    EXPECT_EQ(v.state.viewport.x, 0) << "a desktop smaller than the view: the origin";
    EXPECT_EQ(v.state.viewport.y, 0);
}

// The screen during the overview: a 1920 x 1080 desktop, red on its left half and blue on
// its right, is 320 x 180 between bars of the backdrop colour, with the magenta frame of the
// view at its top-left.
TEST_F(ViewerLoop, ATapShowsTheOverviewOnTheScreen) {
    FakeSession s(1920, 1080);
    s.paintHalves(960);
    s.markUpdated();
    push(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
    push(SDL_KEYUP, SDLK_LCTRL);
    push(SDL_QUIT);
    EXPECT_EQ(run(s), 1);
    struct {
        int x, y;
        uint32_t rgb;
    } points[] = {
        {100, 10, kBackdropRgb}, {100, 229, kBackdropRgb},  // the bars
        {100, 100, 0xFF0000},    {159, 209, 0xFF0000},      // the left half: boxes up to x 959
        {160, 100, 0x0000FF},    {319, 209, 0x0000FF},      // the right half
        {0, 30, 0xFF00FF},       {53, 30, 0xFF00FF},        // the frame: 54 x 40 at (0, 30)
        {0, 69, 0xFF00FF},       {53, 50, 0xFF00FF},
        {20, 50, 0xFF0000},      {54, 50, 0xFF0000},  // inside it and just beside it
    };
    for (const auto &p : points)
        EXPECT_EQ(screenRgb(p.x, p.y), p.rgb) << p.x << ", " << p.y;
}

// A press picks the view and the pass draws it 1:1 there; a second tap instead returns to
// the view where it was.
TEST_F(ViewerLoop, APressLandsTheViewAndASecondTapReturns) {
    for (bool press : {true, false}) {
        SCOPED_TRACE(press ? "press" : "second tap");
        FakeSession s(1920, 1080);
        s.paintHalves(1000);
        s.markUpdated();
        push(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
        push(SDL_KEYUP, SDLK_LCTRL);
        if (press) {
            SDL_WarpMouse(160, 120);  // a motion first: it goes nowhere
            SDL_Event event = button(SDL_MOUSEBUTTONDOWN);
            ASSERT_EQ(SDL_PushEvent(&event), 0);
        } else {
            push(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
            push(SDL_KEYUP, SDLK_LCTRL);
        }
        push(SDL_QUIT);
        EXPECT_EQ(run(s), 1);
        // Picked: the view from (800, 420), blue from x 1000 on; returned: from (0, 0), all red.
        EXPECT_EQ(screenRgb(0, 0), 0xFF0000u);
        EXPECT_EQ(screenRgb(199, 239), 0xFF0000u);
        EXPECT_EQ(screenRgb(200, 0), press ? 0x0000FFu : 0xFF0000u);
        EXPECT_EQ(screenRgb(319, 239), press ? 0x0000FFu : 0xFF0000u);
        Builder expected;
        for (int i = 0; i < (press ? 1 : 2); i++) {
            keyEvent(expected, 1, 0xFFE3);
            keyEvent(expected, 0, 0xFFE3);
        }
        EXPECT_EQ(s.queued(), expected.bytes) << "no pointer event while the overview showed";
    }
}

namespace {

SDL_Event rightButton(uint8_t type) {
    SDL_Event event = button(type);
    event.button.button = SDL_BUTTON_RIGHT;
    return event;
}

}  // namespace

// At half size a window pixel spans 2 x 2 desktop pixels: the pointer lands at the viewport's
// origin plus twice its place, before and after a pan; the picture follows the pointer, two
// desktop pixels for each of its pixels, and stops inside the backdrop.
TEST(PointerPath, AtHalfSizeThePointerLandsOnTheDesktopPointUnderIt) {
    FakeSession s(1920, 1080);
    Viewer v(s);
    setZoomMode(&v.state, kViewHalf);
    EXPECT_EQ(v.state.viewport.w, 640);
    EXPECT_EQ(v.state.viewport.h, 480);
    Builder expected;
    handlePointer(&v.state, kPointerMotion, 100, 50, 0, &s.session);
    pointerEvent(expected, 0, 200, 100);
    handlePointer(&v.state, kPointerPress, 319, 239, SDL_BUTTON_LMASK, &s.session);
    pointerEvent(expected, 1, 638, 478);

    v.state.panState = kPanArmed;
    handlePointer(&v.state, kPointerMotion, 269, 209, 0, &s.session);  // 50 left, 30 up
    EXPECT_EQ(v.state.viewport.x, 100);
    EXPECT_EQ(v.state.viewport.y, 60);
    v.state.panState = kPanOff;
    handlePointer(&v.state, kPointerMotion, 11, 7, SDL_BUTTON_RMASK, &s.session);
    pointerEvent(expected, 4, 122, 74);

    // Far past the backdrop's right and bottom edges: the view stops at them (2000 x 1080).
    v.state.panState = kPanArmed;
    v.state.pointerX = 319;
    v.state.pointerY = 239;
    handlePointer(&v.state, kPointerMotion, -1000, -1000, 0, &s.session);
    EXPECT_EQ(v.state.viewport.x, 2000 - 640);
    EXPECT_EQ(v.state.viewport.y, 1080 - 480);
    v.state.panState = kPanOff;
    handlePointer(&v.state, kPointerMotion, 319, 239, 0, &s.session);
    pointerEvent(expected, 0, 1360 + 638, 600 + 478);
    EXPECT_EQ(s.queued(), expected.bytes);

    // Back to 1:1: the same origin, the view's own size.
    setZoomMode(&v.state, kViewActual);
    EXPECT_EQ(v.state.viewport.x, 1360);
    EXPECT_EQ(v.state.viewport.w, kViewWidth);
    EXPECT_EQ(v.state.viewport.h, kViewHeight);
}

// The overview chooses the zoom: a right click goes to half size centred on its point, a left
// click (or any but the right alone) to 1:1 there, and a tap back to the zoom it came from.
TEST(Overview, ARightClickGoesToHalfSizeThereAndATapBackToTheZoomBefore) {
    FakeSession s(1920, 1080);
    Viewer v(s);
    const SDL_Event tap[] = {down(SDLK_LCTRL, KMOD_LCTRL), up(SDLK_LCTRL)};
    v.handle({tap[0], tap[1]}, &s.session);
    ASSERT_TRUE(v.shown());
    handlePointer(&v.state, kPointerPress, 160, 120, SDL_BUTTON_RMASK, &s.session);
    EXPECT_FALSE(v.shown());
    EXPECT_EQ(v.state.mode, kViewHalf);
    EXPECT_EQ(v.state.viewport.x, 640);  // (960, 540) at the centre of a 640 x 480 view
    EXPECT_EQ(v.state.viewport.y, 300);
    EXPECT_EQ(v.state.viewport.w, 640);
    EXPECT_EQ(v.state.redraw, 1);

    // The frame marks the 640 x 480 in the overview; a tap returns to half size, unmoved.
    v.handle({tap[0], tap[1]}, &s.session);
    ASSERT_TRUE(v.shown());
    const SDL_Rect frame = scaledRect(&v.state.overview.fit, &v.state.viewport);
    EXPECT_EQ(frame.w, 108);  // boxes 106 to 213 of 320
    v.handle({tap[0], tap[1]}, &s.session);
    EXPECT_FALSE(v.shown());
    EXPECT_EQ(v.state.mode, kViewHalf);
    EXPECT_EQ(v.state.viewport.x, 640);

    // Near the corner: a half-size view stays inside the desktop; a left click goes 1:1, and
    // so does a right click while the left is held.
    v.handle({tap[0], tap[1]}, &s.session);
    handlePointer(&v.state, kPointerPress, 319, 209, SDL_BUTTON_RMASK, &s.session);
    EXPECT_EQ(v.state.viewport.x, 1920 - 640);
    EXPECT_EQ(v.state.viewport.y, 1080 - 480);
    v.handle({tap[0], tap[1]}, &s.session);
    handlePointer(&v.state, kPointerPress, 160, 120, SDL_BUTTON_LMASK, &s.session);
    EXPECT_EQ(v.state.mode, kViewActual);
    EXPECT_EQ(v.state.viewport.x, 800);
    EXPECT_EQ(v.state.viewport.w, kViewWidth);
    v.handle({tap[0], tap[1]}, &s.session);
    handlePointer(&v.state, kPointerPress, 160, 120, SDL_BUTTON_LMASK | SDL_BUTTON_RMASK, &s.session);
    EXPECT_EQ(v.state.mode, kViewActual);
    EXPECT_EQ(s.session.outLength, 6 * 2 * 8) << "only the six taps' keys";
}

// A right click in the overview on the screen, through SDL's events: the pass draws the
// desktop at half size from the picked point, each pixel its box's average.
TEST_F(ViewerLoop, ARightClickInTheOverviewDrawsTheHalfSizeView) {
    FakeSession s(1920, 1080);
    s.paintHalves(1001);  // red up to x 1000, blue from 1001: the box of 1000 and 1001 is purple
    s.markUpdated();
    push(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
    push(SDL_KEYUP, SDLK_LCTRL);
    SDL_WarpMouse(160, 120);
    SDL_Event event = rightButton(SDL_MOUSEBUTTONDOWN);
    ASSERT_EQ(SDL_PushEvent(&event), 0);
    push(SDL_QUIT);
    EXPECT_EQ(run(s), 1);
    // The view shows (640, 300) to (1279, 779): columns 640..999 red, box 180 purple.
    EXPECT_EQ(screenRgb(0, 0), 0xFF0000u);
    EXPECT_EQ(screenRgb(179, 239), 0xFF0000u);
    EXPECT_EQ(screenRgb(180, 100), 0x800080u);  // red and blue (2 x 255 + 2) / 4 each
    EXPECT_EQ(screenRgb(181, 0), 0x0000FFu);
    EXPECT_EQ(screenRgb(319, 239), 0x0000FFu);
}

// -zoom 2 from the start: the first update shows the desktop's top-left 640 x 480 at half size,
// and the session is told that view.
TEST_F(ViewerLoop, StartingAtHalfSizeShowsTheTopLeft640x480) {
    FakeSession s(1024, 768);
    s.paintHalves(639);
    s.markUpdated();
    push(SDL_QUIT);
    VncSession *session = &s.session;
    EXPECT_EQ(runViewer(screen, &session, nullptr, 1, nullptr, kViewHalf), 1);
    EXPECT_EQ(screenRgb(0, 0), 0xFF0000u);
    EXPECT_EQ(screenRgb(318, 239), 0xFF0000u);
    EXPECT_EQ(screenRgb(319, 0), 0x800080u);  // columns 638 (red) and 639 (blue)
    EXPECT_EQ(s.session.viewSet, 1);
    EXPECT_EQ(s.session.viewRect.w, 640);
    EXPECT_EQ(s.session.viewRect.h, 480);
}

// Live pace: a commit's news is drawn at once when the last drawing is a frame period old, and
// otherwise when the period ends, which is how long the loop then sleeps; a pan step and a
// changed view are drawn at once; without news the loop sleeps until something happens, and
// while the link is lost it looks once a period.
TEST_F(ViewerLoop, LivePaceDrawsACommitAtMostOnceAFramePeriod) {
    FakeSession s;
    VncSession *session = &s.session;
    ViewerState state = initialViewerState();
    ASSERT_EQ(fitViewer(&state, screen->format, 320, 240), 1);
    auto shows = [&](uint32_t rgb) { return screenRgb(10, 10) == rgb && screenRgb(300, 200) == rgb; };
    const Uint32 period = 33;
    state.lastDraw = 1000;
    s.paintHalves(320);  // red all over
    s.markUpdated();
    state.news = 1;
    ASSERT_EQ(livePass(&state, screen, &session, nullptr, period, 1010), 1);
    EXPECT_TRUE(shows(0x112233)) << "drawn 10 ms after the last drawing";
    EXPECT_EQ(liveWaitMs(&state, period, 1010), 23);
    ASSERT_EQ(livePass(&state, screen, &session, nullptr, period, 1033), 1);
    EXPECT_TRUE(shows(0xFF0000)) << "not drawn when the period ended";
    EXPECT_EQ(state.news, 0);
    EXPECT_EQ(liveWaitMs(&state, period, 1034), -1) << "no news: sleep until something happens";
    EXPECT_EQ(liveQuietMs(&state, period, 1034), 32) << "news is drawn when the period ends, not sooner";
    EXPECT_EQ(liveQuietMs(&state, period, 1066), 0);

    // The news comes as the session's SDL event; a period has passed, so it is drawn at once.
    s.paintHalves(0);  // blue all over
    s.markUpdated();
    SDL_Event news{};
    news.type = kSessionNewsEvent;
    ASSERT_EQ(SDL_PushEvent(&news), 0);
    ASSERT_EQ(livePass(&state, screen, &session, nullptr, period, 1070), 1);
    EXPECT_TRUE(shows(0x0000FF));

    // A pan step draws at once, with what is committed by then.
    s.paintHalves(320);
    s.markUpdated();
    state.news = 1;
    state.panState = kPanMoved;
    ASSERT_EQ(livePass(&state, screen, &session, nullptr, period, 1071), 1);
    EXPECT_TRUE(shows(0xFF0000)) << "a pan step waits for no period";
    EXPECT_EQ(state.news, 0);

    state.linkLost = 1;
    EXPECT_EQ(liveWaitMs(&state, period, 1080), int(period));
    state.news = 1;
    EXPECT_EQ(liveWaitMs(&state, period, 1080), 24);
    EXPECT_EQ(liveQuietMs(&state, period, 1080), 0) << "news waits already";

    // The warning of a session in the clear is taken away when its time is up, news or none.
    state.linkLost = 0;
    state.news = 0;
    state.clearWarning = 1;
    state.clearWarningEnds = 3000;
    EXPECT_EQ(liveWaitMs(&state, period, 1080), 1920);
    EXPECT_EQ(liveWaitMs(&state, period, 3010), 0) << "its time is past";
    state.news = 1;
    state.lastDraw = 2990;
    EXPECT_EQ(liveWaitMs(&state, period, 2995), 5) << "the warning's end comes before the period's";
    releaseViewer(&state);
}

// The live wait: news that comes within its quiet time is taken when that time ends, not
// sooner; news after it ends the wait at once; an event ends the quiet time, with the news
// taken along.
TEST_F(ViewerLoop, LiveWaitTakesNewsOnceItsQuietTimeEnds) {
    LiveWait wait = {-1, -1, nullptr};
    ASSERT_EQ(openLiveWait(&wait), 1);
    auto tell = [&] {
        const uint64_t one = 1;
        ASSERT_EQ(write(wait.newsFd, &one, sizeof one), ssize_t(sizeof one));
    };
    tell();
    Uint32 start = SDL_GetTicks();
    EXPECT_EQ(waitLive(&wait, -1, 60), 1);
    EXPECT_GE(SDL_GetTicks() - start, 60u) << "woken by news in its quiet time";
    tell();
    EXPECT_EQ(waitLive(&wait, -1, 0), 1);
    EXPECT_EQ(waitLive(&wait, 30, 0), 0) << "no news: the time-out ends it";
    tell();
    push(SDL_KEYDOWN, 'a');
    EXPECT_EQ(waitLive(&wait, -1, 60000), 1);
    SDL_Event event;
    EXPECT_EQ(SDL_PollEvent(&event), 1);
    EXPECT_EQ(event.type, SDL_KEYDOWN);
    closeLiveWait(&wait);
}

// The live loop ends on a quit as the frame loop does, after the events before it, its wait
// looking for SDL's events (the dummy driver has no X connection to sleep on).
TEST_F(ViewerLoop, LivePaceQuitsAfterTheRemainingEvents) {
    FakeSession s;
    LiveWait wait = {-1, -1, nullptr};
    ASSERT_EQ(openLiveWait(&wait), 1);
    push(SDL_KEYDOWN, 'a');
    push(SDL_QUIT);
    VncSession *session = &s.session;
    EXPECT_EQ(runViewer(screen, &session, nullptr, 0, &wait), 1);
    EXPECT_EQ(wait.displayFd, -1);
    Builder expected;
    keyEvent(expected, 1, 'a');
    EXPECT_EQ(s.queued(), expected.bytes);
    closeLiveWait(&wait);
    EXPECT_EQ(wait.newsFd, -1);
}
