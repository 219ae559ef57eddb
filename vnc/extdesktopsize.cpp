// The ExtendedDesktopSize pseudo-encoding: the framebuffer's size and the screens in it, as
// a change on the server's side or as the answer to this client's SetDesktopSize; and what
// the session does with a layout: follows its size, counts and reports the answers to its
// own requests, and decides at the first layout whether to ask for -resize's size.
#include "internal.h"
#include "reader.h"
#include "rfbproto.h"

#include <cstdio>

// The body: a U8 count, 3 bytes padding, then the screens, 16 bytes each: U32 id, U16 x, y,
// width and height, U32 flags. Every screen must lie inside the framebuffer the rectangle
// gives: a layout that does not cannot be asked for again, nor stood for by one screen.
int vncDecodeExtendedDesktopSize(VncSession *session, VncReader *reader, const SDL_Rect *rect,
                                 SDL_Surface *) {
    uint8_t header[kLayoutHeaderSize];
    if (!vncReadOrLog(reader, header, kLayoutHeaderSize, "Error on desktop layout. Got %i of %i bytes.\n"))
        return 0;
    VncDesktopLayout layout;
    layout.width = rect->w;
    layout.height = rect->h;
    layout.screenCount = header[0];
    uint8_t body[kVncMostScreens * kScreenSize];
    if (!vncReadOrLog(reader, body, layout.screenCount * kScreenSize,
                      "Error on desktop layout. Got %i of %i bytes.\n"))
        return 0;
    for (int i = 0; i < layout.screenCount; i++) {
        const uint8_t *field = body + i * kScreenSize;
        VncScreen &screen = layout.screens[i];
        screen = {getU32(field),     getU16(field + 4),  getU16(field + 6),
                  getU16(field + 8), getU16(field + 10), getU32(field + 12)};
        if (screen.x + screen.width > layout.width || screen.y + screen.height > layout.height) {
            vncLogSessionError(
                session, "Screen %i of the desktop layout (%ix%i at %i,%i) lies outside its %ix%i.\n", i + 1,
                screen.width, screen.height, screen.x, screen.y, layout.width, layout.height);
            return 0;
        }
    }
    return vncFollowDesktopLayout(session, &layout, uint16_t(rect->x), uint16_t(rect->y));
}

// What a failed answer's status says, as the refusal line gives it.
static const char *refusalReason(int status, char *text, size_t size) {
    switch (status) {
    case kLayoutProhibited:
        return "prohibited";
    case kLayoutOutOfResources:
        return "out of resources";
    case kLayoutInvalid:
        return "invalid layout";
    case kLayoutForwarded:
        return "forwarded";
    default:
        snprintf(text, size, "status %i", status);
        return text;
    }
}

// The layout -resize asks for: the server's one screen, or its first (the others dropped),
// made the whole new framebuffer, its id and flags kept; a server that names no screen gets
// one of id 0.
static VncDesktopLayout wantedLayout(const VncDesktopState *desktop, const VncDesktopLayout *server) {
    VncDesktopLayout wanted;
    wanted.width = desktop->wantedWidth;
    wanted.height = desktop->wantedHeight;
    wanted.screenCount = 1;
    wanted.screens[0] = server->screenCount > 0 ? server->screens[0] : VncScreen{0, 0, 0, 0, 0, 0};
    wanted.screens[0].x = wanted.screens[0].y = 0;
    wanted.screens[0].width = uint16_t(wanted.width);
    wanted.screens[0].height = uint16_t(wanted.height);
    return wanted;
}

int vncFollowDesktopLayout(VncSession *session, const VncDesktopLayout *layout, int reason, int status) {
    VncDesktopState &desktop = session->internals->desktop;
    const bool first = !desktop.layoutSeen;
    desktop.layoutSeen = true;
    // The server's framebuffer is the rectangle's size, whatever the reason and the status.
    if ((layout->width != session->fbWidth || layout->height != session->fbHeight) &&
        !vncResizeFramebuffer(session, layout->width, layout->height, 1))
        return 0;
    const bool wanted = desktop.wantedWidth > 0;
    const bool ask =
        first && wanted && (layout->width != desktop.wantedWidth || layout->height != desktop.wantedHeight);
    SDL_mutexP(session->mutex);
    // A session that took the size over from a lost one keeps that one's.
    if (!desktop.foundKnown) {
        desktop.found = *layout;
        desktop.foundKnown = true;
    }
    if (desktop.asked && layout->width == desktop.wantedWidth && layout->height == desktop.wantedHeight)
        desktop.resized = true;
    if (ask) {
        const VncDesktopLayout request = wantedLayout(&desktop, layout);
        vncQueueDesktopRequest(session, &request);
        desktop.asked = true;
    }
    if (reason == kLayoutByThisClient) {
        desktop.answers++;
        desktop.lastStatus = status;
        SDL_CondBroadcast(desktop.answered);
    }
    SDL_mutexV(session->mutex);
    // The first picture at the size asked for need not wait for the frame clock.
    if (reason == kLayoutByThisClient && status == kLayoutDone)
        desktop.requestNow = true;
    if (reason == kLayoutByThisClient && status != kLayoutDone) {
        char text[32];
        vncLogStatus("Resize to %ix%i refused: %s.\n", desktop.askedWidth, desktop.askedHeight,
                     refusalReason(status, text, sizeof text));
    }
    return 1;
}

void vncDesktopAfterUpdate(VncSession *session) {
    VncDesktopState &desktop = session->internals->desktop;
    if (desktop.wantedWidth == 0 || desktop.layoutSeen || desktop.toldCannot)
        return;
    desktop.toldCannot = true;
    vncLogStatus("Resize to %ix%i: the server cannot resize.\n", desktop.wantedWidth, desktop.wantedHeight);
}
