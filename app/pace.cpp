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
    if (SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display != nullptr)
        wait->displayFd = ConnectionNumber(info.info.x11.display);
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

int waitLive(LiveWait *wait, int timeoutMs) {
    // A redraw's XSync may have read X's events into Xlib's queue, where the poll cannot see
    // them: SDL takes them first.
    if (eventQueued())
        return takeNews(wait);
    pollfd entries[2] = {{wait->newsFd, POLLIN, 0}, {wait->displayFd, POLLIN, 0}};
    if (wait->displayFd >= 0) {
        poll(entries, 2, timeoutMs);
    } else {
        Uint32 start = SDL_GetTicks();
        for (;;) {
            int left = timeoutMs < 0 ? kLookEveryMs : timeoutMs - int(SDL_GetTicks() - start);
            if (left <= 0 || poll(entries, 1, std::min(left, kLookEveryMs)) != 0 || eventQueued())
                break;
        }
    }
    SDL_PumpEvents();
    return takeNews(wait);
}
