// The viewer's live pace: a wait that sleeps until X has an event for the window, a session
// has news (an update committed, the link ended), or the next draw is due.
#pragma once

#include <SDL.h>

// The SDL event the sessions of a live viewer push with their news (VncConnectSettings::
// notifyEvent); the wait's descriptor is written with it.
constexpr int kSessionNewsEvent = SDL_USEREVENT;

struct LiveWait {
    int newsFd;     // eventfd the sessions write with their news (VncConnectSettings::notifyFd); -1 none
    int displayFd;  // the X connection SDL reads the window's events from; -1: not known (wait in steps)
};

// Makes the news descriptor, before the first session opens. 1 on success; 0 after a line on
// standard error, with newsFd -1.
int openLiveWait(LiveWait *wait);

// Finds the X connection of the window, once the video mode is set; without one (another
// video driver) the wait looks every few milliseconds, as SDL_WaitEvent does.
void watchDisplay(LiveWait *wait);

// Gives the news descriptor back.
void closeLiveWait(LiveWait *wait);

// Sleeps until SDL has an event queued, a session has news, or timeoutMs milliseconds have
// passed (negative: no limit); an event that came meanwhile is then in SDL's queue. 1 when a
// session had news (its count is taken), 0 otherwise. Main thread.
int waitLive(LiveWait *wait, int timeoutMs);
