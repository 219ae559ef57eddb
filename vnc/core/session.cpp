// The session builder, the state slots of the encodings, and teardown.
#include "core/internal.h"

#include "core/desktop.h"
#include "core/log.h"
#include "core/pace.h"
#include "core/pixels.h"
#include "core/pool.h"
#include "encodings/encodings.h"
#include "io/bytes.h"
#include "io/socket.h"
#include "rfbproto.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

// The FramebufferUpdateRequest for the whole framebuffer: type 3, incremental flag, x, y,
// width, height (U16 each).
static void setUpdateRequest(VncSession *session, uint8_t incremental) {
    uint8_t *request = session->updateRequest;
    request[0] = kMsgFramebufferUpdateRequest;
    request[1] = incremental;
    putU16(request + 2, 0);
    putU16(request + 4, 0);
    putU16(request + 6, session->fbWidth);
    putU16(request + 8, session->fbHeight);
}

int vncPrepareSession(VncSession *session, int frameRate) {
    session->workBuffer = static_cast<uint8_t *>(malloc(kWorkBufferSize));
    if (session->workBuffer == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Out of memory allocating workbuffer.\n");
        return 0;
    }
    session->outBuffer = static_cast<uint8_t *>(malloc(kOutBufferSize));
    if (session->outBuffer == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Out of memory allocating clientbuffer.\n");
        return 0;
    }
    session->internals = new (std::nothrow) VncInternals();
    if (session->internals != nullptr) {
        session->internals->receiveBuffer = static_cast<uint8_t *>(malloc(kVncReceiveBufferSize));
        session->internals->compactPixelBytes = 4;
        session->internals->transport = &kVncPlainTransport;
        session->internals->decodeThreads = 0;
        session->internals->pace.wakeFd = -1;
        session->internals->pace.pointerTail = -1;
        session->internals->pace.pointerMask = 0;  // the server starts with no button down
    }
    if (session->internals == nullptr || session->internals->receiveBuffer == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Out of memory allocating receivebuffer.\n");
        return 0;
    }
    session->framebuffer = nullptr;
    session->scratch = nullptr;
    session->tile = nullptr;
    session->cursor = nullptr;
    session->fbUpdated = 0;
    session->viewSet = 0;
    session->cursorActive = 0;
    session->threadDelay = 0;
    session->thread = nullptr;
    session->outLength = 0;
    session->linkState = kVncLinkUp;
    session->linkReason[0] = '\0';
    session->frameRate = frameRate < 1 ? 1 : frameRate > 100 ? 100 : frameRate;
    session->mutex = SDL_CreateMutex();
    if (session->mutex == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Could not create mutex.\n");
        return 0;
    }
    session->internals->desktop.answered = SDL_CreateCond();
    if (session->internals->desktop.answered == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Could not create condition variable.\n");
        return 0;
    }
    return 1;
}

int vncBuildSession(VncSession *session, int width, int height, int frameRate) {
    if (session->mutex == nullptr && !vncPrepareSession(session, frameRate))
        return 0;
    session->fbWidth = uint16_t(width);
    session->fbHeight = uint16_t(height);
    // The pixel format asked for puts red, green and blue in the first three bytes of each
    // pixel in memory, and the fourth (the cursor's alpha) last; the masks find those bytes
    // in a word of this host's byte order.
    constexpr bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    session->redMask = little ? 0x000000FF : 0xFF000000;
    session->greenMask = little ? 0x0000FF00 : 0x00FF0000;
    session->blueMask = little ? 0x00FF0000 : 0x0000FF00;
    session->alphaMask = little ? 0xFF000000 : 0x000000FF;
    session->framebuffer = vncCreateSurface(session, width, height, 0);
    if (session->framebuffer == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Could not create framebuffer.\n");
        return 0;
    }
    session->fbUpdated = 0;
    session->fbResized = 1;
    session->updateRect = {0, 0, session->fbWidth, session->fbHeight};
    session->cursor = vncCreateSurface(session, 32, 32, session->alphaMask);
    if (session->cursor == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Could not create cursorbuffer.\n");
        return 0;
    }
    setUpdateRequest(session, 1);
    return 1;
}

int vncSetPace(VncSession *session, const VncConnectSettings *settings) {
    VncInternals *in = session->internals;
    in->pace.live = settings->pace == kVncPaceLive;
    in->notifyEvent = settings->notifyEvent;
    in->notifyFd = settings->notifyFd;
    if (!in->pace.live || in->pace.wakeFd >= 0)
        return 1;
    in->pace.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (in->pace.wakeFd < 0) {
        vncFailOpen(session, kVncFailLocal, "Could not create wake descriptor.\n");
        return 0;
    }
    return 1;
}

static void freeSurface(SDL_Surface **surface) {
    if (*surface != nullptr) {
        SDL_FreeSurface(*surface);
        *surface = nullptr;
    }
}

SDL_Surface *vncMakeFramebuffer(VncSession *session, int width, int height, int keepPicture) {
    // Made before the lock is taken: SDL clears the new pixels, and the viewer's hand-offs
    // need not wait for that.
    SDL_Surface *fresh = width > 0 && height > 0 ? vncCreateSurface(session, width, height, 0) : nullptr;
    if (fresh == nullptr) {
        vncLogSessionError(session, "Could not create framebuffer.\n");
        return nullptr;
    }
    // Only this thread writes the framebuffer (the decode pool has committed everything
    // before a rectangle with a decoder), so it is read without the lock.
    if (keepPicture && session->framebuffer != nullptr) {
        SDL_Rect kept = {0, 0, 0, 0};
        vncCopySurface(session->framebuffer, nullptr, fresh, &kept, ~0u);
    }
    return fresh;
}

SDL_Surface *vncInstallFramebuffer(VncSession *session, SDL_Surface *fresh) {
    SDL_Surface *old = session->framebuffer;
    session->framebuffer = fresh;
    session->fbWidth = uint16_t(fresh->w);
    session->fbHeight = uint16_t(fresh->h);
    session->updateRect = {0, 0, uint16_t(fresh->w), uint16_t(fresh->h)};
    session->fbUpdated = 1;
    session->fbResized = 1;
    return old;
}

int vncResizeFramebuffer(VncSession *session, int width, int height, int keepPicture) {
    SDL_Surface *fresh = vncMakeFramebuffer(session, width, height, keepPicture);
    if (fresh == nullptr)
        return 0;
    SDL_mutexP(session->mutex);
    SDL_Surface *old = vncInstallFramebuffer(session, fresh);
    SDL_mutexV(session->mutex);
    SDL_FreeSurface(old);
    if (!keepPicture)
        setUpdateRequest(session, 0);
    return 1;
}

void **vncEncodingState(VncSession *session, int32_t number) {
    return &session->internals->encodingState[vncFindEncoding(number) - kVncEncodings];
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
        session->internals->stopRequested.store(1);
        if (session->socketFd > 0)
            shutdown(session->socketFd, SHUT_RDWR);
        SDL_WaitThread(session->thread, nullptr);
        session->thread = nullptr;
    }
    // The workers are idle once the receiving thread has ended: every update it handled
    // was whole before it went on. They commit under the mutex, so they go before it.
    if (session->internals != nullptr) {
        vncFreePool(session->internals->pool);
        session->internals->pool = nullptr;
    }
    if (session->mutex != nullptr) {
        SDL_DestroyMutex(session->mutex);
        session->mutex = nullptr;
    }
    if (session->internals != nullptr && session->internals->desktop.answered != nullptr) {
        SDL_DestroyCond(session->internals->desktop.answered);
        session->internals->desktop.answered = nullptr;
    }
    if (session->socketFd != 0) {
        close(session->socketFd);
        session->socketFd = 0;
    }
    freeBuffer(&session->workBuffer);
    freeBuffer(&session->outBuffer);
    freeSurface(&session->framebuffer);
    freeSurface(&session->scratch);
    freeSurface(&session->tile);
    freeSurface(&session->cursor);
    if (session->internals != nullptr) {
        VncInternals *in = session->internals;
        // The secure layer's state goes once, whether its handshake finished or not.
        if (in->transport != nullptr)
            in->transport->release(session);
        in->transport = nullptr;
        if (in->pace.wakeFd >= 0)
            close(in->pace.wakeFd);
        in->pace.wakeFd = -1;
        freeBuffer(&in->receiveBuffer);
        vncFreePixelStore(&in->scratchStore);
        // What each decoder keeps (zlib streams, a JPEG decompressor) goes by its row.
        for (int i = 0; i < kVncEncodingCount; i++) {
            if (in->encodingState[i] != nullptr && kVncEncodings[i].release != nullptr)
                kVncEncodings[i].release(in->encodingState[i]);
            in->encodingState[i] = nullptr;
        }
        delete in;
        session->internals = nullptr;
    }
    session->openFd.store(0);
}
