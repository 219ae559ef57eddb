// runViewer: drains events, pans or forwards the pointer, shows and ends the overview,
// switches between 1:1 and half size, watches the link, mirrors updates into the backdrop,
// draws the view and the banner and paces itself at the frame rate.
#include "viewer.h"

#include "keys.h"
#include "pace.h"
#include "reconnect.h"
#include "vnc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Shows wherever the remote framebuffer does not reach.
constexpr uint8_t kBackdropRed = 0xF0;
constexpr uint8_t kBackdropGreen = 0x00;
constexpr uint8_t kBackdropBlue = 0x14;
// RFB carries five buttons: left, middle, right, wheel up, wheel down.
constexpr uint8_t kButtonBits = 0x1F;
// Where the view is drawn on the screen.
constexpr SDL_Rect kScreenRect = {0, 0, kViewWidth, kViewHeight};

ViewerState initialViewerState() {
    ViewerState state{};
    state.viewport = SDL_Rect{0, 0, kViewWidth, kViewHeight};
    state.panState = kPanOff;
    state.keepRunning = 1;
    state.mode = kViewActual;
    state.zoomMode = kViewActual;
    state.drawnMode = kViewActual;
    return state;
}

// Desktop pixels a view pixel spans each way in the viewport's own mode.
static int zoomOf(const ViewerState *state) { return state->zoomMode == kViewHalf ? kZoomFactor : 1; }

// At half size the picture is scaled from the backdrop, so the viewport stays inside it.
static void keepViewportInBackdrop(ViewerState *state) {
    if (state->zoomMode == kViewHalf && state->backdrop != nullptr)
        state->viewport = zoomWithin(state->backdrop, &state->viewport);
}

void setZoomMode(ViewerState *state, ViewMode mode) {
    state->zoomMode = mode;
    if (state->mode != kViewOverview)
        state->mode = mode;
    state->viewport.w = Uint16(kViewWidth * zoomOf(state));
    state->viewport.h = Uint16(kViewHeight * zoomOf(state));
    keepViewportInBackdrop(state);
    state->redraw = 1;
}

// Ends the overview: the viewport's own mode shows again.
static void closeOverview(ViewerState *state) {
    hideOverview(&state->overview);
    state->mode = state->zoomMode;
}

// One pan coordinate in the rectangle's 16 bits; a result that reads negative stops at 0.
static Sint16 panCoordinate(Sint16 origin, int pointer, int lastPointer) {
    Sint16 moved = Sint16(uint16_t(origin - (pointer - lastPointer)));
    return moved < 0 ? 0 : moved;
}

void handlePointer(ViewerState *state, PointerKind kind, int x, int y, uint8_t buttons, VncSession *session) {
    state->tapKey = 0;
    state->lastPointerX = state->pointerX;
    state->lastPointerY = state->pointerY;
    state->pointerX = x;
    state->pointerY = y;
    // A button never moves the viewport.
    if (kind != kPointerMotion) {
        state->lastPointerX = state->pointerX;
        state->lastPointerY = state->pointerY;
    }
    // The overview takes the pointer for itself: nothing reaches the server, nothing pans.
    if (state->mode == kViewOverview) {
        if (kind == kPointerPress) {
            // The right button alone picks the half-size view; SDL reports a button's press
            // with the buttons held, so a right press while the left is held is a left one's.
            const bool right = (buttons & SDL_BUTTON_RMASK) && !(buttons & SDL_BUTTON_LMASK);
            setZoomMode(state, right ? kViewHalf : kViewActual);
            pickViewport(&state->overview, x, y, &state->viewport);
            keepViewportInBackdrop(state);
            closeOverview(state);
            state->redraw = 1;
        }
        return;
    }
    const int zoom = zoomOf(state);
    if (state->panState == kPanArmed) {
        state->viewport.x =
            panCoordinate(state->viewport.x, zoom * state->pointerX, zoom * state->lastPointerX);
        state->viewport.y =
            panCoordinate(state->viewport.y, zoom * state->pointerY, zoom * state->lastPointerY);
        keepViewportInBackdrop(state);
        state->panState = kPanMoved;
        return;
    }
    vncQueuePointerEvent(session, buttons & kButtonBits, uint16_t(state->viewport.x + zoom * state->pointerX),
                         uint16_t(state->viewport.y + zoom * state->pointerY));
}

// Makes the overview of the backdrop as it stands (anew, when one shows already); the
// viewport's own mode stays when it cannot be made. The half-size picture is not kept up to
// date meanwhile: it is drawn anew when it shows again.
static void openOverview(ViewerState *state) {
    state->redraw = 1;
    // A framebuffer of no pixels (a server may say so) has no overview: the viewport's view
    // stays.
    if (state->mirroredWidth < 1 || state->mirroredHeight < 1) {
        closeOverview(state);
        return;
    }
    hideZoom(&state->zoomed);
    int shown = showOverview(&state->overview, state->backdrop, state->mirroredWidth, state->mirroredHeight,
                             kViewWidth, kViewHeight, state->backdropColour);
    state->mode = shown ? kViewOverview : state->zoomMode;
    if (!shown)
        fprintf(stderr, "Could not create overview.\n");
}

static void toggleOverview(ViewerState *state) {
    state->redraw = 1;
    if (state->mode == kViewOverview)
        closeOverview(state);
    else if (state->backdrop != nullptr)
        openOverview(state);
}

static void handleKeyEvent(ViewerState *state, const SDL_KeyboardEvent *event, VncSession *session) {
    KeyAction action = handleKey(event, state->tapKey, session);
    state->tapKey = 0;
    switch (action) {
    case kKeyPanArmed:
        state->panState = kPanArmed;
        state->tapKey = event->keysym.sym;
        break;
    case kKeyPanReleased:
        state->panState = kPanOff;
        break;
    case kKeyTap:
        state->panState = kPanOff;
        toggleOverview(state);
        break;
    case kKeyQuit:
        state->keepRunning = 0;
        break;
    case kKeyNothing:
        break;
    }
}

void handleEvent(ViewerState *state, const SDL_Event *event, VncSession *session) {
    // Any event ends a pan step, so only a pass right after one skips its wait.
    if (state->panState != kPanOff)
        state->panState = kPanArmed;
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        handleKeyEvent(state, &event->key, session);
        break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // The event's own position is stale by the time a batch is drained; the state
        // SDL reports now is what the user sees.
        int x = 0;
        int y = 0;
        uint8_t buttons = SDL_GetMouseState(&x, &y);
        PointerKind kind = kPointerMotion;
        // A button event carries its own button: a click or a wheel step whose press and
        // release are drained in one pass would otherwise reach the server as released
        // twice, and the wheel would never work.
        if (event->type != SDL_MOUSEMOTION) {
            uint8_t bit = uint8_t(SDL_BUTTON(event->button.button));
            kind = event->type == SDL_MOUSEBUTTONDOWN ? kPointerPress : kPointerRelease;
            buttons = kind == kPointerPress ? uint8_t(buttons | bit) : uint8_t(buttons & ~bit);
        }
        handlePointer(state, kind, x, y, buttons, session);
        break;
    }
    case SDL_QUIT:
        state->keepRunning = 0;
        break;
    default:
        break;
    }
}

// Fills a backdrop with the backdrop colour and hands it back (null stays null).
static SDL_Surface *paintBackdrop(SDL_Surface *backdrop, const SDL_PixelFormat *format) {
    if (backdrop != nullptr)
        SDL_FillRect(backdrop, nullptr, SDL_MapRGB(format, kBackdropRed, kBackdropGreen, kBackdropBlue));
    return backdrop;
}

static SDL_Surface *createBackdrop(const SDL_PixelFormat *format, int width, int height) {
    return paintBackdrop(SDL_CreateRGBSurface(0, width, height, format->BitsPerPixel, format->Rmask,
                                              format->Gmask, format->Bmask, 0),
                         format);
}

SDL_Surface *fitBackdrop(SDL_Surface *backdrop, const SDL_PixelFormat *format, int width, int height) {
    int wantedWidth = std::max(kBackdropWidth, width), wantedHeight = std::max(kBackdropHeight, height);
    if (backdrop != nullptr && backdrop->w == wantedWidth && backdrop->h == wantedHeight)
        return paintBackdrop(backdrop, format);
    SDL_Surface *fitted = createBackdrop(format, wantedWidth, wantedHeight);
    bool least = backdrop != nullptr && backdrop->w == kBackdropWidth && backdrop->h == kBackdropHeight;
    if (fitted == nullptr && least)
        return paintBackdrop(backdrop, format);
    // A larger old backdrop may be what stood in the way of the new one, so it goes first.
    SDL_FreeSurface(backdrop);
    return fitted != nullptr ? fitted : createBackdrop(format, kBackdropWidth, kBackdropHeight);
}

int fitViewer(ViewerState *state, const SDL_PixelFormat *format, int width, int height) {
    // The half-size picture looks into the backdrop, which may go: it is drawn anew.
    hideZoom(&state->zoomed);
    state->backdrop = fitBackdrop(state->backdrop, format, width, height);
    if (state->backdrop == nullptr) {
        closeOverview(state);
        return 0;
    }
    keepViewportInBackdrop(state);
    state->backdropColour = SDL_MapRGB(format, kBackdropRed, kBackdropGreen, kBackdropBlue);
    state->fittedWidth = width;
    state->fittedHeight = height;
    state->mirroredWidth = std::min(width, state->backdrop->w);
    state->mirroredHeight = std::min(height, state->backdrop->h);
    // A resize during the overview refits it; the new framebuffer comes whole after it.
    if (state->mode == kViewOverview)
        openOverview(state);
    return 1;
}

void tellView(ViewerState *state, VncSession *session) {
    if (!state->updatesView)
        return;
    const int whole = state->mode == kViewOverview;
    const SDL_Rect &view = state->viewport;
    const SDL_Rect &told = state->toldViewport;
    if (state->toldView && whole == state->toldWhole &&
        (whole || (view.x == told.x && view.y == told.y && view.w == told.w && view.h == told.h)))
        return;
    vncSetViewRect(session, whole ? nullptr : &view);
    state->toldView = 1;
    state->toldWhole = whole;
    state->toldViewport = view;
}

// The 1:1 view: the viewport of the backdrop.
static void drawActual(ViewerState *state, SDL_Surface *screen) {
    // Where the viewport reaches past the backdrop the screen keeps what it showed before,
    // which must not be another mode's picture.
    if (state->drawnMode != kViewActual) {
        SDL_Rect view = kScreenRect;
        SDL_FillRect(screen, &view, 0);
    }
    // The blit writes the clipped rectangles back, so hand it copies.
    SDL_Rect source = state->viewport;
    SDL_Rect target = kScreenRect;
    SDL_BlitSurface(state->backdrop, &source, screen, &target);
}

// The half-size view: the viewport's picture, drawn whole where it shows another part or
// none, and then only where updates reach (updateZoom). The 1:1 view stands in when no
// picture can be made.
static void drawHalf(ViewerState *state, SDL_Surface *screen) {
    const SDL_Rect &shown = state->zoomed.shown, &view = state->viewport;
    if (state->zoomed.picture == nullptr || shown.x != view.x || shown.y != view.y || shown.w != view.w ||
        shown.h != view.h) {
        if (!showZoom(&state->zoomed, state->backdrop, &state->viewport)) {
            fprintf(stderr, "Could not create half-size view.\n");
            setZoomMode(state, kViewActual);
            drawActual(state, screen);
            return;
        }
    }
    drawZoom(&state->zoomed, screen);
}

void drawView(ViewerState *state, SDL_Surface *screen) {
    switch (state->mode) {
    case kViewOverview:
        drawOverview(&state->overview, screen, &state->viewport);
        break;
    case kViewHalf:
        drawHalf(state, screen);
        break;
    case kViewActual:
        drawActual(state, screen);
        break;
    }
    // The banner lies over either form, on the screen alone: the backdrop keeps the picture.
    if (state->banner[0] != '\0')
        drawBanner(screen, kViewWidth, kViewHeight, state->banner);
    state->drawnMode = state->mode;
    state->redraw = 0;
    SDL_UpdateRect(screen, 0, 0, 0, 0);
}

void releaseViewer(ViewerState *state) {
    closeOverview(state);
    hideZoom(&state->zoomed);
    SDL_FreeSurface(state->backdrop);
    state->backdrop = nullptr;
}

void setBanner(ViewerState *state, const char *text) {
    if (strcmp(state->banner, text) == 0)
        return;
    snprintf(state->banner, sizeof state->banner, "%s", text);
    state->redraw = 1;
}

void warnIfInTheClear(ViewerState *state, const VncSession *session) {
    if (!session->unencrypted)
        return;
    setBanner(state, kClearWarning);
    state->clearWarning = 1;
    state->clearWarningEnds = SDL_GetTicks() + kClearWarningMs;
}

// Takes the warning of a session in the clear away once its time is up.
static void endClearWarning(ViewerState *state) {
    if (!state->clearWarning || Sint32(SDL_GetTicks() - state->clearWarningEnds) < 0)
        return;
    state->clearWarning = 0;
    if (strcmp(state->banner, kClearWarning) == 0)
        setBanner(state, "");
}

int watchLink(ViewerState *state, const SDL_PixelFormat *format, VncSession **session, Reconnect *reconnect) {
    if (!state->linkLost) {
        char reason[sizeof(*session)->linkReason];
        VncLinkState link = vncLinkState(*session, reason, sizeof reason);
        if (link == kVncLinkUp)
            return 1;
        state->linkLost = 1;
        state->clearWarning = 0;
        if (reconnect == nullptr) {
            setBanner(state, "link lost");
            return 1;
        }
        printf("Link lost: %s\n", reason);
        startReconnect(reconnect, link == kVncLinkProtocol);
    }
    if (reconnect == nullptr)
        return 1;
    char status[kBannerTextSize];
    VncSession *fresh = takeReconnected(reconnect, status, sizeof status);
    if (fresh == nullptr) {
        setBanner(state, status);
        return 1;
    }
    // The server keeps a size the old session asked for: the new one restores it at the quit.
    vncCarryDesktopSize(fresh, *session);
    releaseSession(*session);
    *session = fresh;
    printf("Reconnected to %s\n", reconnect->where.c_str());
    state->linkLost = 0;
    setBanner(state, "");
    warnIfInTheClear(state, fresh);
    // The new session is told the view anew; the backdrop keeps the old picture until the
    // new session's first update, the whole framebuffer, paints over it.
    state->toldView = 0;
    int width = 0, height = 0;
    vncTakeFramebufferSize(fresh, &width, &height);
    if (width == state->fittedWidth && height == state->fittedHeight)
        return 1;
    state->redraw = 1;
    return fitViewer(state, format, width, height);
}

// After the events: the link, the view told, a resize. 0 when no backdrop could be made for
// a new size.
static int followSession(ViewerState *state, SDL_Surface *screen, VncSession **session,
                         Reconnect *reconnect) {
    if (!watchLink(state, screen->format, session, reconnect))
        return 0;
    endClearWarning(state);
    tellView(state, *session);
    // A resized desktop: a backdrop for the new size, all backdrop colour until the new
    // framebuffer, handed over whole, covers its part.
    int width = 0, height = 0;
    return !vncTakeFramebufferSize(*session, &width, &height) ||
           fitViewer(state, screen->format, width, height);
}

// The update handed over into the backdrop (and the overview), and the drawing when anything
// changed. 1 when it drew.
static int drawChanges(ViewerState *state, SDL_Surface *screen, VncSession *session) {
    SDL_Rect updated;
    int gotUpdate = vncTakeUpdate(session, state->backdrop, &updated);
    if (gotUpdate) {
        updateOverview(&state->overview, state->backdrop, &updated);
        updateZoom(&state->zoomed, &updated);
    }
    if (!gotUpdate && !state->redraw && state->panState != kPanMoved)
        return 0;
    drawView(state, screen);
    return 1;
}

int viewerPass(ViewerState *state, SDL_Surface *screen, VncSession **session, Reconnect *reconnect) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        handleEvent(state, &event, *session);
    if (!followSession(state, screen, session, reconnect))
        return 0;
    drawChanges(state, screen, *session);
    return 1;
}

int livePass(ViewerState *state, SDL_Surface *screen, VncSession **session, Reconnect *reconnect,
             Uint32 period, Uint32 now) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == kSessionNewsEvent)
            state->news = 1;
        else
            handleEvent(state, &event, *session);
    }
    if (!followSession(state, screen, session, reconnect))
        return 0;
    // A commit waits for the end of the frame period since the last drawing; what the user
    // does is drawn at once, with whatever is committed by then.
    const bool due = state->news && now - state->lastDraw >= period;
    if (!due && !state->redraw && state->panState != kPanMoved)
        return 1;
    state->news = 0;
    if (drawChanges(state, screen, *session))
        state->lastDraw = now;
    return 1;
}

int liveWaitMs(const ViewerState *state, Uint32 period, Uint32 now) {
    int timeout = -1;
    if (state->news)
        timeout = int(period - std::min(period, now - state->lastDraw));
    // The tries of -reconnect and their banner are looked at once a period.
    if (state->linkLost)
        timeout = timeout < 0 ? int(period) : std::min(timeout, int(period));
    // The warning of a session in the clear goes when its time is up.
    if (state->clearWarning) {
        int left = std::max(0, int(Sint32(state->clearWarningEnds - now)));
        timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    return timeout;
}

int runViewer(SDL_Surface *screen, VncSession **session, Reconnect *reconnect, int updatesView,
              LiveWait *live, ViewMode zoomMode) {
    SDL_FillRect(screen, nullptr, 0);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
    ViewerState state = initialViewerState();
    state.updatesView = updatesView;
    int width = 0, height = 0;
    vncTakeFramebufferSize(*session, &width, &height);
    int fitted = fitViewer(&state, screen->format, width, height);
    warnIfInTheClear(&state, *session);
    if (fitted && zoomMode != kViewActual) {
        setZoomMode(&state, zoomMode);
        state.redraw = 0;  // the screen stays black until the first update or pan
    }
    const Uint32 delay = Uint32(1000 / (*session)->frameRate);
    if (live != nullptr) {
        watchDisplay(live);
        // The first update may be committed before the session had anyone to tell.
        state.news = 1;
        state.lastDraw = SDL_GetTicks() - delay;
        while (fitted && state.keepRunning) {
            fitted = livePass(&state, screen, session, reconnect, delay, SDL_GetTicks());
            if (fitted && state.keepRunning && waitLive(live, liveWaitMs(&state, delay, SDL_GetTicks())))
                state.news = 1;
        }
    }
    while (fitted && state.keepRunning) {
        fitted = viewerPass(&state, screen, session, reconnect);
        if (fitted && state.panState != kPanMoved)
            SDL_Delay(delay);
    }
    if (!fitted)
        fprintf(stderr, "Could not create backdrop.\n");
    releaseViewer(&state);
    return fitted;
}
