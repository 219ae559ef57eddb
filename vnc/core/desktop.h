// The desktop's size and layout as a session keeps them: the server's screens, the
// SetDesktopSize requests of -resize and the quit's restore (VncDesktopState, a session's
// VncInternals::desktop), and the framebuffer made anew at another size. For internal.h, which
// holds the record, core/resize.h, which follows the layouts, and the DesktopSize decoder.
#pragma once

#include "vnc.h"

#include <atomic>
#include <cstdint>

// The most screens a desktop layout has: the U8 count of ExtendedDesktopSize and SetDesktopSize.
constexpr int kVncMostScreens = 255;
// The longest SetDesktopSize: its 8-byte header and 16 bytes a screen.
constexpr int kVncDesktopRequestBytes = 8 + 16 * kVncMostScreens;

// One screen of a desktop layout, as ExtendedDesktopSize carries it.
struct VncScreen {
    uint32_t id;  // the server's name for it; kept in every request
    uint16_t x;   // its place in the framebuffer
    uint16_t y;
    uint16_t width;  // its size
    uint16_t height;
    uint32_t flags;  // kept as the server gave them: no bit is this client's
};

// A framebuffer size and the screens in it.
struct VncDesktopLayout {
    int width;  // the framebuffer's size
    int height;
    int screenCount;                     // screens in use, 0..kVncMostScreens
    VncScreen screens[kVncMostScreens];  // from the first
};

// What a session knows of the server's desktop layout and asks of it (core/resize.h): -resize's
// size, the layout the server had when the session found it, and the SetDesktopSize waiting to
// go out. The receiving thread's, but for what is marked mutex.
struct VncDesktopState {
    int wantedWidth;  // -resize's size; 0: none asked for; set by the open
    int wantedHeight;
    bool layoutSeen;  // an ExtendedDesktopSize rectangle has come
    bool toldCannot;  // the line for a server that sends none has been written
    bool asked;       // the request for the wanted size has been made; mutex
    int askedWidth;   // the size of the last request sent, for its answer's line
    int askedHeight;
    bool resized;            // the session resized the desktop: a quit asks for found again; mutex
    bool foundKnown;         // found holds a layout; mutex
    VncDesktopLayout found;  // the layout of the first rectangle (or of the session taken over); mutex
    uint8_t request[kVncDesktopRequestBytes];  // a SetDesktopSize waiting to be sent; mutex
    int requestLength;                         // its bytes; 0: none waits; mutex
    std::atomic<int> waiting;  // requestLength is not 0: the receiving thread looks without the mutex
    bool requestNow;           // an answer resized the session: the next update request goes at once
    uint64_t answers;          // answers to this client's requests so far; mutex
    int lastStatus;            // the status of the last of them; mutex
    SDL_cond *answered;        // signalled at each answer and when the link ends; with the mutex
};

// Makes the framebuffer anew at width x height (session.cpp): under the mutex it replaces the
// old one, the size, the update rectangle (all of it) and the flags the viewer reads. With
// keepPicture 0 (DesktopSize) it starts black and the next update request asks for the whole
// new framebuffer; with 1 (ExtendedDesktopSize, which must never be answered with such a
// request: its server would answer with another) the part of the old picture that the new
// size still covers is kept, and requests stay incremental. 1 on success; 0 after "Could
// not create framebuffer.\n", with the old framebuffer kept. Receiving thread.
int vncResizeFramebuffer(VncSession *session, int width, int height, int keepPicture);

// vncResizeFramebuffer's two halves, for a resize whose news must reach the viewer together
// with other state (ExtendedDesktopSize's layout): the new framebuffer, made outside the lock
// (null after "Could not create framebuffer.\n"), and its installation, with the size, the
// update rectangle and the flags, under the mutex that the caller holds. The install returns
// the old framebuffer, for the caller to free once the mutex is released. Receiving thread.
SDL_Surface *vncMakeFramebuffer(VncSession *session, int width, int height, int keepPicture);
SDL_Surface *vncInstallFramebuffer(VncSession *session, SDL_Surface *fresh);
