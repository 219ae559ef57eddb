// Session teardown and the surfaces every session makes.
#include "internal.h"
#include "rfbproto.h"

#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

// SDL 1.2 keeps the pitch in 16 bits and multiplies pitch by height in an int: refuse
// what would overflow either rather than hand SDL a wrapped size.
static bool surfaceSizeFits(int width, int height) {
    return width >= 0 && height >= 0 && width * kBytesPerPixel <= 0xFFFF &&
           int64_t(width) * kBytesPerPixel * height <= INT_MAX;
}

SDL_Surface *vncCreateSurface(const VncSession *session, int width, int height, uint32_t alphaMask) {
    if (!surfaceSizeFits(width, height))
        return nullptr;
    SDL_Surface *surface = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, session->redMask,
                                                session->greenMask, session->blueMask, alphaMask);
    if (surface != nullptr)
        SDL_SetAlpha(surface, alphaMask != 0 ? SDL_SRCALPHA : 0, 0);
    return surface;
}

SDL_Surface *vncCreateScratch(VncSession *session, int width, int height) {
    if (!surfaceSizeFits(width, height))
        return nullptr;
    // SDL would clear every new surface; rectangles change size all the time and every
    // decoder writes all of its pixels, so the store is kept and only the surface header
    // is made anew. A store much larger than needed is given back, so a single
    // full-screen rectangle does not pin its memory for the rest of the session.
    size_t needed = size_t(width) * kBytesPerPixel * size_t(height);
    if (session->scratchPixels == nullptr || needed > session->scratchCapacity ||
        needed < session->scratchCapacity / 2) {
        free(session->scratchPixels);
        session->scratchCapacity = 0;
        session->scratchPixels = static_cast<uint8_t *>(malloc(needed > 0 ? needed : 1));
        if (session->scratchPixels == nullptr)
            return nullptr;
        session->scratchCapacity = needed;
    }
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceFrom(session->scratchPixels, width, height, 32, width * kBytesPerPixel,
                                 session->redMask, session->greenMask, session->blueMask, 0);
    if (surface != nullptr)
        SDL_SetAlpha(surface, 0, 0);
    return surface;
}

static void freeSurface(SDL_Surface **surface) {
    if (*surface != nullptr) {
        SDL_FreeSurface(*surface);
        *surface = nullptr;
    }
}

static void freeBuffer(uint8_t **buffer) {
    free(*buffer);
    *buffer = nullptr;
}

void vncCloseSession(VncSession *session) {
    if (session == nullptr)
        return;
    if (session->thread != nullptr) {
        // Ask the thread to stop, then wake it from any wait, receive or send by shutting
        // the connection down; it leaves its loop and holds neither the mutex nor a
        // half-sent message when the join returns.
        session->stopRequested.store(1);
        if (session->socketFd > 0)
            shutdown(session->socketFd, SHUT_RDWR);
        SDL_WaitThread(session->thread, nullptr);
        session->thread = nullptr;
        // No thread is left to stop: the closed record is as blank as a new one.
        session->stopRequested.store(0);
    }
    if (session->mutex != nullptr) {
        SDL_DestroyMutex(session->mutex);
        session->mutex = nullptr;
    }
    if (session->socketFd != 0) {
        close(session->socketFd);
        session->socketFd = 0;
    }
    freeBuffer(&session->workBuffer);
    freeBuffer(&session->outBuffer);
    freeBuffer(&session->receiveBuffer);
    session->receiveStart = session->receiveEnd = 0;
    freeSurface(&session->framebuffer);
    freeSurface(&session->scratch);
    freeBuffer(&session->scratchPixels);
    session->scratchCapacity = 0;
    freeSurface(&session->tile);
    freeSurface(&session->cursor);
}
