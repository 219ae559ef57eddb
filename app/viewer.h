// The viewer loop: events, the pointer and panning, the overview, the half-size view, redraw
// and pacing of the 320 x 240 view.
#pragma once

#include "banner.h"
#include "overview.h"
#include "zoom.h"

#include <SDL.h>

#include <cstdint>

struct VncSession;
struct Reconnect;
struct LiveWait;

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

// What the view shows: the mode decides how the loop draws, where the pointer goes and what
// the session is told of the view.
enum ViewMode {
    kViewActual,    // the viewport of the backdrop, 1:1
    kViewHalf,      // a viewport twice the view's width and height, at half size (-zoom 2)
    kViewOverview,  // the whole framebuffer scaled to fit, with the viewport's frame
};

// The kinds of pointer event the pointer path tells apart.
enum PointerKind { kPointerMotion, kPointerPress, kPointerRelease };

// Everything the loop keeps from pass to pass, made fresh by each run of runViewer.
struct ViewerState {
    SDL_Rect viewport;  // part of the backdrop that is shown, the view's size times the zoom; x and y pan
    int panState;       // kPanOff, kPanArmed or kPanMoved
    int keepRunning;    // the loop goes on while set
    int pointerX;       // pointer position last read from SDL
    int pointerY;
    int lastPointerX;  // pointer position before that read
    int lastPointerY;
    int tapKey;             // the pan key whose press was the last key or pointer event; 0 none
    SDL_Surface *backdrop;  // mirror of the framebuffer at its coordinates; made by fitViewer
    Uint32 backdropColour;  // the backdrop colour in the backdrop's format
    int mirroredWidth;      // the part of the framebuffer the backdrop holds: all of it, unless
    int mirroredHeight;     // no backdrop that large could be made
    ViewMode mode;          // what the view shows
    ViewMode zoomMode;      // the viewport's own mode, 1:1 or half size: what the overview returns to
    Overview overview;      // the overview's picture, made while mode is kViewOverview; null otherwise
    ZoomView zoomed;        // the half-size picture, made while mode is kViewHalf; null otherwise
    int redraw;             // the next pass draws without an update: the view changed form or place
    ViewMode drawnMode;     // what the last drawing showed
    int updatesView;        // the session is told the view, so that it asks only for that
    int toldView;           // the session has been told a view since the start
    int toldWhole;          // what it was told last: the whole framebuffer (the overview),
    SDL_Rect toldViewport;  // or this viewport
    int fittedWidth;        // the framebuffer size the backdrop was fitted to
    int fittedHeight;
    int news;                      // live pace: a session said it committed an update not drawn yet
    Uint32 lastDraw;               // live pace: SDL's ticks at the last drawing
    int linkLost;                  // the session's link is gone (until a reconnect hands a new one over)
    char banner[kBannerTextSize];  // the banner's text over the view; empty: none
    int clearWarning;              // "not encrypted" shows, for a session in the clear,
    Uint32 clearWarningEnds;       // until these SDL ticks
};

// How long a session in the clear says so on the banner, in milliseconds.
constexpr Uint32 kClearWarningMs = 5000;
// What it says.
constexpr const char *kClearWarning = "not encrypted";

// The state a run starts with: viewport at the origin, 1:1, panning off, running, no backdrop.
ViewerState initialViewerState();

// Shows the viewport 1:1 (kViewActual) or at half size (kViewHalf): its size follows, its
// origin is kept (and kept in the backdrop at half size).
void setZoomMode(ViewerState *state, ViewMode mode);

// The pointer path for one pointer event, given the pointer state SDL reports now. While the
// overview shows, a press picks where the viewport goes and ends it, at half size for a press
// of the right button alone and 1:1 for any other, and nothing else happens. Otherwise it pans
// while a pan key is held (the picture follows the pointer: at half size two desktop pixels a
// pointer pixel), or queues a PointerEvent at the desktop point under the pointer: the
// viewport's origin plus the pointer's place, twice it at half size, in 16 bits.
void handlePointer(ViewerState *state, PointerKind kind, int x, int y, uint8_t buttons, VncSession *session);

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

// Fits the loop's backdrop to a framebuffer of width x height (fitBackdrop), and an overview
// that shows to the new size. 0 when no backdrop could be made.
int fitViewer(ViewerState *state, const SDL_PixelFormat *format, int width, int height);

// With updatesView, tells the session each new view: the viewport, or the whole framebuffer
// while the overview shows. Nothing when the view is what the session was told last.
void tellView(ViewerState *state, VncSession *session);

// Draws the view's form into the screen's top-left 320 x 240 and updates the screen: the
// overview with the viewport's frame while it shows, otherwise the viewport of the backdrop,
// 1:1 or at half size; the banner over any, when it has a text.
void drawView(ViewerState *state, SDL_Surface *screen);

// Gives the banner a text (empty: none); a change is drawn by the next pass.
void setBanner(ViewerState *state, const char *text);

// A session whose data crosses the network unencrypted (its unencrypted flag, which the
// library sets) says so: the banner shows kClearWarning for kClearWarningMs, unless the link
// is lost first. runViewer calls it for the first session, watchLink for each one a
// reconnect hands over; the pass takes the text away when its time is up.
void warnIfInTheClear(ViewerState *state, const VncSession *session);

// Looks at the link once a pass. A loss shows "link lost" without reconnect; with it, it
// prints "Link lost: REASON" and starts the tries, whose text the banner shows, and a session
// they open replaces *session (the old one is released): the view keeps its place and the
// backdrop its picture (refitted only for another framebuffer size), the banner goes (or
// warns of a session in the clear) and "Reconnected to ADDRESS:PORT" is printed. 0 when no
// backdrop could be made for the new session's size.
int watchLink(ViewerState *state, const SDL_PixelFormat *format, VncSession **session, Reconnect *reconnect);

// One pass of the loop without its wait: the events, the link, the view told, a resize, the
// update handed over, the drawing. 0 when no backdrop could be made for a new size.
int viewerPass(ViewerState *state, SDL_Surface *screen, VncSession **session, Reconnect *reconnect);

// One pass of the loop in live pace, at SDL's ticks now: the events (the sessions' news among
// them), the link, the view told, a resize; then, when a commit's news came and the last
// drawing is a frame period (period ms) old, or the view changed, the update handed over and
// the drawing. 0 when no backdrop could be made for a new size.
int livePass(ViewerState *state, SDL_Surface *screen, VncSession **session, Reconnect *reconnect,
             Uint32 period, Uint32 now);

// How long the live loop may sleep after a pass at now: until the news waiting is due, one
// period while the link is lost (for -reconnect's tries), else until something happens (-1).
int liveWaitMs(const ViewerState *state, Uint32 period, Uint32 now);

// Gives back the backdrop, the overview and the half-size picture.
void releaseViewer(ViewerState *state);

// Runs the loop until the user quits: SDL_QUIT, or Escape pressed or released with Ctrl
// held. *session is the open session; with reconnect (null: none) it is replaced after a
// lost link, and is the one in use when the loop returns. updatesView: the session is told
// the view (-updates view). live (null: frame pace, a pass every frame period): the loop
// sleeps in its wait until an event, a session's news or a due drawing, and draws a commit at
// most once a frame period. zoomMode: the view's at the start, kViewActual or kViewHalf
// (-zoom). 1 after a quit; 0 after "Could not create backdrop.\n" on standard error. Main
// thread, with the video mode set.
int runViewer(SDL_Surface *screen, VncSession **session, Reconnect *reconnect, int updatesView,
              LiveWait *live = nullptr, ViewMode zoomMode = kViewActual);
