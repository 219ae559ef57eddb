// runViewer: drains events, pans or forwards the pointer, mirrors updates into the
// backdrop, draws the viewport and paces itself at the session's frame rate.
#include "viewer.h"

#include "keys.h"
#include "vnc.h"

#include <algorithm>
#include <cstdio>

// Shows wherever the remote framebuffer does not reach.
constexpr uint8_t kBackdropRed = 0xF0;
constexpr uint8_t kBackdropGreen = 0x00;
constexpr uint8_t kBackdropBlue = 0x14;
// RFB carries five buttons: left, middle, right, wheel up, wheel down.
constexpr uint8_t kButtonBits = 0x1F;

ViewerState initialViewerState() {
    ViewerState state{};
    state.viewport = SDL_Rect{0, 0, kViewWidth, kViewHeight};
    state.panState = kPanOff;
    state.keepRunning = 1;
    return state;
}

// One pan coordinate in the rectangle's 16 bits; a result that reads negative stops at 0.
static Sint16 panCoordinate(Sint16 origin, int pointer, int lastPointer) {
    Sint16 moved = Sint16(uint16_t(origin - (pointer - lastPointer)));
    return moved < 0 ? 0 : moved;
}

void handlePointer(ViewerState *state, int isButton, int x, int y, uint8_t buttons, VncSession *session) {
    state->lastPointerX = state->pointerX;
    state->lastPointerY = state->pointerY;
    state->pointerX = x;
    state->pointerY = y;
    // A button never moves the viewport.
    if (isButton) {
        state->lastPointerX = state->pointerX;
        state->lastPointerY = state->pointerY;
    }
    if (state->panState == kPanArmed) {
        state->viewport.x = panCoordinate(state->viewport.x, state->pointerX, state->lastPointerX);
        state->viewport.y = panCoordinate(state->viewport.y, state->pointerY, state->lastPointerY);
        state->panState = kPanMoved;
        return;
    }
    vncQueuePointerEvent(session, buttons & kButtonBits, uint16_t(state->viewport.x + state->pointerX),
                         uint16_t(state->viewport.y + state->pointerY));
}

void handleEvent(ViewerState *state, const SDL_Event *event, VncSession *session) {
    // Any event ends a pan step, so only a pass right after one skips its wait.
    if (state->panState != kPanOff)
        state->panState = kPanArmed;
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        handleKey(&event->key, &state->panState, &state->keepRunning, session);
        break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // The event's own position is stale by the time a batch is drained; the state
        // SDL reports now is what the user sees.
        int x = 0;
        int y = 0;
        uint8_t buttons = SDL_GetMouseState(&x, &y);
        // A button event carries its own button: a click or a wheel step whose press and
        // release are drained in one pass would otherwise reach the server as released
        // twice, and the wheel would never work.
        if (event->type != SDL_MOUSEMOTION) {
            uint8_t bit = uint8_t(SDL_BUTTON(event->button.button));
            buttons = event->type == SDL_MOUSEBUTTONDOWN ? uint8_t(buttons | bit) : uint8_t(buttons & ~bit);
        }
        handlePointer(state, event->type != SDL_MOUSEMOTION, x, y, buttons, session);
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

int runViewer(SDL_Surface *screen, VncSession *session) {
    SDL_FillRect(screen, nullptr, 0);
    SDL_UpdateRect(screen, 0, 0, 0, 0);
    const SDL_PixelFormat *format = screen->format;
    int width = 0, height = 0;
    vncTakeFramebufferSize(session, &width, &height);
    SDL_Surface *backdrop = fitBackdrop(nullptr, format, width, height);
    if (backdrop == nullptr) {
        fprintf(stderr, "Could not create backdrop.\n");
        return 0;
    }

    ViewerState state = initialViewerState();
    const SDL_Rect screenRect = {0, 0, kViewWidth, kViewHeight};
    const Uint32 delay = Uint32(1000 / session->frameRate);
    while (state.keepRunning) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            handleEvent(&state, &event, session);
        // A resized desktop: a backdrop for the new size, all backdrop colour until the new
        // framebuffer, handed over whole, covers its part.
        if (vncTakeFramebufferSize(session, &width, &height)) {
            backdrop = fitBackdrop(backdrop, format, width, height);
            if (backdrop == nullptr) {
                fprintf(stderr, "Could not create backdrop.\n");
                return 0;
            }
        }
        SDL_Rect updated;
        int gotUpdate = vncTakeUpdate(session, backdrop, &updated);
        if (gotUpdate || state.panState == kPanMoved) {
            // The blit writes the clipped rectangles back, so hand it copies.
            SDL_Rect source = state.viewport;
            SDL_Rect target = screenRect;
            SDL_BlitSurface(backdrop, &source, screen, &target);
            SDL_UpdateRect(screen, 0, 0, 0, 0);
        }
        if (state.panState != kPanMoved)
            SDL_Delay(delay);
    }
    SDL_FreeSurface(backdrop);
    return 1;
}
