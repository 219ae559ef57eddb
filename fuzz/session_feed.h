// The session target's run: server messages through the real receiving thread, with the
// decode workers and the viewer's side of the session (taking updates into the backdrop,
// fitting it to a new size, the overview) running beside it, against the same stream handled
// on the reading thread alone.
#pragma once

#include "feed.h"
#include "overview.h"
#include "viewer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

// The decode workers of the threaded run: the most a session may have.
constexpr int kFeedSessionWorkers = kVncMostThreads;

// The viewer's side of a session, as the loop's passes do it, and what it must show once the
// stream has ended. One serves the runs one after the other, keeping its backdrop (at least
// 2000 x 1080, which costs more to make than a run).
struct FedViewer {
    ViewerState state = initialViewerState();  // the loop's state, the backdrop and the overview
    SDL_Surface *screen = nullptr;             // a surface of the screen's format (the backdrop's)
    std::vector<uint8_t> taken;                // by backdrop pixel: 1 where an update was taken
    int passes = 0;                            // passes made in this run
    int schedule = 0;                          // when the overview shows and goes: the run's own

    FedViewer() { screen = SDL_CreateRGBSurface(SDL_SWSURFACE, 1, 1, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0); }
    ~FedViewer() {
        releaseViewer(&state);
        SDL_FreeSurface(screen);
    }

    // Readies the side for the next run's session, as a loop starts: the overview hidden,
    // the state as it begins, the backdrop kept for the fit.
    void begin(int runSchedule) {
        hideOverview(&state.overview);
        SDL_Surface *backdrop = state.backdrop;
        state = initialViewerState();
        state.backdrop = backdrop;
        passes = 0;
        schedule = runSchedule;
    }

    // One pass: a new framebuffer size fitted (the backdrop then holds nothing taken), the
    // update taken into the backdrop and the overview, the view told, and now and then the
    // overview shown or hidden. 0 when no backdrop could be made.
    int pass(VncSession *session) {
        int width = 0, height = 0;
        if (vncTakeFramebufferSize(session, &width, &height)) {
            if (!fitViewer(&state, screen->format, width, height))
                return 0;
            taken.assign(size_t(state.backdrop->w) * size_t(state.backdrop->h), 0);
        }
        SDL_Rect updated;
        if (state.backdrop != nullptr && vncTakeUpdate(session, state.backdrop, &updated)) {
            for (int y = updated.y; y < updated.y + updated.h; y++)
                std::fill_n(taken.begin() + long(y) * state.backdrop->w + updated.x, updated.w, 1);
            updateOverview(&state.overview, state.backdrop, &updated);
        }
        passes++;
        if (state.backdrop != nullptr && (passes + schedule) % 4 == 0) {
            if (state.mode == kViewOverview)
                hideOverview(&state.overview);
            else
                showOverview(&state.overview, state.backdrop, state.mirroredWidth, state.mirroredHeight,
                             kViewWidth, kViewHeight, state.backdropColour);
            state.mode = state.overview.picture != nullptr ? kViewOverview : kViewActual;
        }
        state.viewport.x = Sint16(passes * 37 % 400);
        state.viewport.y = Sint16(passes * 23 % 300);
        vncSetViewRect(session, passes % 5 == 0 ? nullptr : &state.viewport);
        return 1;
    }

    // What the backdrop and the overview show that they should not, once the last update is
    // taken: a taken pixel other than the framebuffer's, one never taken other than the
    // backdrop colour, an overview other than one made afresh from the backdrop. Null when
    // nothing.
    const char *difference(VncSession *session) {
        if (state.backdrop == nullptr)
            return nullptr;
        SDL_Surface *fb = session->framebuffer;
        SDL_Surface *backdrop = state.backdrop;
        for (int y = 0; y < state.mirroredHeight; y++)
            for (int x = 0; x < state.mirroredWidth; x++) {
                uint8_t r, g, b, fr, fg, fb8;
                SDL_GetRGB(pixelAt(backdrop, x, y), backdrop->format, &r, &g, &b);
                if (!taken[size_t(y) * size_t(backdrop->w) + size_t(x)]) {
                    if (pixelAt(backdrop, x, y) != state.backdropColour)
                        return "a backdrop pixel that no update reached";
                    continue;
                }
                SDL_GetRGB(pixelAt(fb, x, y), fb->format, &fr, &fg, &fb8);
                if (r != fr || g != fg || b != fb8)
                    return "a backdrop pixel other than the framebuffer's";
            }
        if (state.overview.picture != nullptr) {
            Overview fresh{};
            if (showOverview(&fresh, backdrop, state.mirroredWidth, state.mirroredHeight, kViewWidth,
                             kViewHeight, state.backdropColour)) {
                const SDL_Surface *a = state.overview.picture, *b = fresh.picture;
                bool same = a->w == b->w && a->h == b->h;
                for (int y = 0; same && y < a->h; y++)
                    same =
                        memcmp(static_cast<const uint8_t *>(a->pixels) + y * a->pitch,
                               static_cast<const uint8_t *>(b->pixels) + y * b->pitch, size_t(a->w) * 4) == 0;
                hideOverview(&fresh);
                if (!same)
                    return "an overview other than one made afresh";
            }
        }
        return nullptr;
    }

  private:
    static uint32_t pixelAt(const SDL_Surface *surface, int x, int y) {
        uint32_t pixel;
        memcpy(&pixel, static_cast<const uint8_t *>(surface->pixels) + y * surface->pitch + x * 4, 4);
        return pixel;
    }
};

// One run through the receiving thread: its decode workers, no finish between messages, the
// viewer's side beside it until the link ends. The outcome's framebuffer, cursor and
// hotspot as the thread left them; *viewer the viewer's side's difference, if any.
inline FedOutcome feedThreaded(int width, int height, int compactPixelBytes, const uint8_t *data, size_t size,
                               const char **viewer) {
    FedOutcome outcome;
    FedSession fed;
    *viewer = nullptr;
    if (fed.open(&feedWriter(), width, height, compactPixelBytes, kFeedSessionWorkers)) {
        // As after a SetEncodings of every encoding, as the serial run has it.
        int32_t numbers[kMaxEncodings];
        vncListEncodings(&fed.session, feedMethods(), numbers, nullptr);
        fed.session.frameRate = 100;  // short waits: a stalled stream ends the run sooner
        static FedViewer side;
        side.begin(int(size % 4));
        fed.playInPieces(data, size, 4096, uint32_t(size));
        if (vncStartSession(&fed.session)) {
            bool fitted = true;
            while (fitted && vncLinkState(&fed.session, nullptr, 0) == kVncLinkUp) {
                fitted = side.pass(&fed.session);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // The thread has ended, and with it every decode.
            SDL_WaitThread(fed.session.thread, nullptr);
            fed.session.thread = nullptr;
            if (fitted && side.pass(&fed.session))
                *viewer = side.difference(&fed.session);
            outcome.takeShown(fed.session);
        }
    }
    fed.release();
    return outcome;
}

// The session target's run, on the message target's input (the framebuffer's size first,
// with 4-byte compact pixels asked by the width's top bit): the stream handled by the
// receiving thread with its workers and the viewer's side beside it must leave the
// framebuffer and the cursor as the reading thread alone leaves them, and the viewer's side
// must show the framebuffer. A difference ends the run as a finding.
inline void feedSession(const uint8_t *data, size_t size) {
    FedFrame f;
    if (!feedFrame(data, size, &f))
        return;
    FedOutcome serial = feedOnce(f.width, f.height, f.compactPixelBytes, f.stream, f.streamSize, 0, 0);
    const char *viewer = nullptr;
    FedOutcome threaded =
        feedThreaded(f.width, f.height, f.compactPixelBytes, f.stream, f.streamSize, &viewer);
    if (const char *what = serial.shownDifference(threaded)) {
        fprintf(stderr, "the receiving thread with %d workers left other %s than the reading thread alone\n",
                kFeedSessionWorkers, what);
        abort();
    }
    if (viewer != nullptr) {
        fprintf(stderr, "the viewer's side shows %s\n", viewer);
        abort();
    }
}
