// The live pace's wait: a poll of the window's X connection and the news descriptor, with
// SDL's queue looked at first so that nothing already read from X waits for the poll.
#include "pace.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

// Without the X connection the wait looks for SDL's events this often, as SDL_WaitEvent does.
constexpr int kLookEveryMs = 10;

int openLiveWait(LiveWait *wait) {
    wait->displayFd = -1;
    wait->display = nullptr;
    wait->newsFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wait->newsFd < 0) {
        fprintf(stderr, "Could not create the news descriptor.\n");
        return 0;
    }
    return 1;
}

void watchDisplay(LiveWait *wait) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    wait->displayFd = -1;
    wait->display = nullptr;
    if (SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display != nullptr) {
        wait->displayFd = ConnectionNumber(info.info.x11.display);
        wait->display = info.info.x11.display;
    }
}

void closeLiveWait(LiveWait *wait) {
    if (wait->newsFd >= 0)
        close(wait->newsFd);
    wait->newsFd = -1;
}

// Takes the news descriptor's count: 1 when there was one.
static int takeNews(const LiveWait *wait) {
    uint64_t count = 0;
    return wait->newsFd >= 0 && read(wait->newsFd, &count, sizeof count) == sizeof count;
}

// Whether SDL's queue holds an event, once SDL has read what X sent.
static bool eventQueued() {
    SDL_PumpEvents();
    SDL_Event event;
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) > 0;
}

// One wait on the window's X connection, and on the news descriptor when news is to wake it,
// of ms milliseconds (negative: no limit). > 0 when something came. Without the X connection
// it looks at SDL's queue every few milliseconds.
static int waitFor(const LiveWait *wait, bool news, int ms) {
    pollfd entries[2];
    nfds_t count = 0;
    if (wait->displayFd >= 0)
        entries[count++] = {wait->displayFd, POLLIN, 0};
    if (news && wait->newsFd >= 0)
        entries[count++] = {wait->newsFd, POLLIN, 0};
    if (wait->displayFd >= 0)
        return poll(entries, count, ms);
    Uint32 start = SDL_GetTicks();
    for (;;) {
        int left = ms < 0 ? kLookEveryMs : ms - int(SDL_GetTicks() - start);
        if (left <= 0)
            return 0;
        if (poll(entries, count, std::min(left, kLookEveryMs)) != 0 || eventQueued())
            return 1;
    }
}

// Whether events wait where the poll cannot see them, in Xlib's queue (any X call that waits
// for a reply, a redraw's XSync as well, reads what X sent meanwhile) or in SDL's (the
// session's events). Xlib's is looked at without a system call where the display is known;
// SDL's own look (SDL_PumpEvents) makes several.
static bool eventsWaiting(const LiveWait *wait) {
    if (wait->display == nullptr)
        return eventQueued();
    SDL_Event event;
    return QLength(static_cast<Display *>(wait->display)) > 0 ||
           SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) > 0;
}

int waitLive(LiveWait *wait, int timeoutMs, int quietMs) {
    // Events that the pass's X calls read meanwhile: the next pass takes them at once.
    if (eventsWaiting(wait))
        return takeNews(wait);
    // A commit that comes before the frame period ends is drawn when it ends: its news need
    // not wake the loop twice.
    if (quietMs > 0 && (timeoutMs < 0 || quietMs < timeoutMs)) {
        if (waitFor(wait, false, quietMs) != 0)
            return takeNews(wait);
        if (takeNews(wait))
            return 1;
        if (timeoutMs >= 0)
            timeoutMs -= quietMs;
    }
    waitFor(wait, true, timeoutMs);
    return takeNews(wait);
}
