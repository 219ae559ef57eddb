// The viewer loop: events, the pointer and panning, redraw and pacing of the 320 x 240 view.
#pragma once

#include <SDL.h>

#include <cstdint>

struct VncSession;

// The least size of the mirror of the remote framebuffer; it is made larger for a larger
// framebuffer when it can be.
constexpr int kBackdropWidth = 2000;
constexpr int kBackdropHeight = 1080;
// The view shown in the screen's top-left corner, whatever the screen size.
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;

// panState values.
constexpr int kPanOff = 0;    // pointer events go to the server
constexpr int kPanArmed = 1;  // a pan key is held: pointer movement pans
constexpr int kPanMoved = 2;  // the last event was a pan step: redraw, do not wait

// The loop's own state, made fresh by each run of runViewer.
struct ViewerState {
    SDL_Rect viewport;  // part of the backdrop that is shown; x and y move when panning
    int panState;       // kPanOff, kPanArmed or kPanMoved
    int keepRunning;    // the loop goes on while set
    int pointerX;       // pointer position last read from SDL
    int pointerY;
    int lastPointerX;  // pointer position before that read
    int lastPointerY;
};

// The state a run starts with: viewport at the origin, panning off, running.
ViewerState initialViewerState();

// The pointer path for one pointer event, given the pointer state SDL reports now:
// pans while a pan key is held, otherwise queues a PointerEvent in framebuffer
// coordinates. isButton is non-zero for a button press or release.
void handlePointer(ViewerState *state, int isButton, int x, int y, uint8_t buttons, VncSession *session);

// Handles one SDL event as the loop does, reading the pointer state from SDL.
void handleEvent(ViewerState *state, const SDL_Event *event, VncSession *session);

// The backdrop for a framebuffer of width x height, filled with the backdrop colour: at least
// kBackdropWidth x kBackdropHeight and as large as the framebuffer, so that every pixel of
// the desktop can be panned to. backdrop (may be null) is the one there is; it is kept
// when it has that size already, and replaced otherwise. When SDL cannot make a backdrop
// that large (a device short of memory), the least size serves, showing the framebuffer's
// top-left part as before: an old backdrop of the least size is kept, a larger one is
// given back first. Null when no backdrop could be made. The screen's format gives the
// backdrop's.
SDL_Surface *fitBackdrop(SDL_Surface *backdrop, const SDL_PixelFormat *format, int width, int height);

// Runs the loop until the user quits: SDL_QUIT, or Escape pressed or released with Ctrl
// held. 1 after a quit; 0 after "Could not create backdrop.\n" on standard error.
// Main thread, with the video mode set and the session open.
int runViewer(SDL_Surface *screen, VncSession *session);
