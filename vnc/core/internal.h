// The private state of a session (VncInternals) and the session builder: what every file
// of the library reaches through session->internals, and what the tests, fuzzers and
// benchmarks use to make a record without a server. The rest of the library's internal
// face is in headers by concern: io/socket.h and io/reader.h (the byte path), io/inflate.h,
// core/log.h, core/pixels.h, core/commit.h, core/pool.h, core/resize.h, encodings/encodings.h
// and security/security.h.
#pragma once

#include "vnc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Room for the fence answers that live pace sends together: a few of the largest.
constexpr int kVncAnswerBytes = 4 * (9 + 64);

// The most rows the encoding table may have: one state slot each in VncInternals.
constexpr int kVncMostEncodings = 64;

struct VncPool;
struct VncSecurityType;
struct VncTransport;

// A store of pixel memory that surfaces are made on, kept across their sizes (pixels.h).
struct VncPixelStore {
    uint8_t *pixels;  // null until the first surface
    size_t capacity;  // bytes that surfaces may use; kScratchSparePixels more follow
};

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

// What a session keeps for the library alone. Made by vncPrepareSession, freed by
// vncCloseSession; every field belongs to the thread that reads the session (the receiving
// thread once it runs) unless it says otherwise.
struct VncInternals {
    std::atomic<int> stopRequested;  // set by vncCloseSession before it wakes and joins the thread
    const VncTransport *transport;   // how bytes move: kVncPlainTransport until TLS starts
    void *transportState;            // the secure layer's own state; null for the plain socket
    uint8_t *receiveBuffer;          // kVncReceiveBufferSize bytes of server data; null: unbuffered
    int receiveStart;                // offset of the first unread byte in receiveBuffer
    int receiveEnd;                  // offset after the last buffered byte
    uint64_t recvCalls;              // recv system calls made on socketFd
    VncPixelStore scratchStore;      // the pixel memory behind scratch
    int scratchUndefined;            // 1 from a remade scratch surface until a decoder writes it all
    int compactPixelBytes;           // ZRLE CPIXEL and Tight TPIXEL size: 3 at depth 24, 4 at 32
    int decodeThreads;               // worker threads the decode pool is to have, 0..kVncMostThreads
    VncPool *pool;                   // the decode pool, made by the first pooled rectangle; null: none yet
    uint64_t framebufferUpdates;     // FramebufferUpdate messages read whole (their jobs may still decode)
    bool listed[kVncMostEncodings];  // by table row: SetEncodings named it (vncListEncodings)
    VncDesktopState desktop;         // the server's desktop layout and the requests to change it

    void *encodingState[kVncMostEncodings];  // by table row: what its decoder keeps (vncEncodingState)

    // The pace and the extensions that go with it (thread.cpp, dispatch.cpp, queue.cpp).
    int live;              // kVncPaceLive: input at once, one request at a time or continuous updates
    int continuousListed;  // SetEncodings listed continuous updates and fences: 150 and 248 are messages
    int continuous;        // a VncContinuous: what the server said of continuous updates
    int wakeFd;            // live pace: an eventfd that the queue calls and vncSetViewRect write, in
                           // the receiving thread's wait with the socket; -1: none
    int notifyEvent;       // SDL event type pushed when an update is committed or the link ends; 0: none
    int notifyFd;          // the descriptor written with it; 0: none
    int notifyPending;     // the viewer was told and has not taken the update yet; guarded by mutex
    int pointerTail;       // live pace: where in outBuffer a queued motion lies that a newer one
                           // replaces, -1 none; guarded by mutex
    int pointerMask;       // buttons of the last pointer event queued (0 before the first); guarded by mutex
    uint8_t answers[kVncAnswerBytes];  // live pace: fence answers not sent yet, to go with the next send
    int answerLength;                  // bytes in answers

    // Why the stream ended, for the link's state when the receiving thread ends by itself.
    int streamEnded;        // 1 once a receive found the connection closed or failed, or a send failed
    char streamError[128];  // the first failed system call's text, or TLS's; empty: none
    char loggedError[256];  // the first line vncLogSessionError wrote, without its line end
    char streamEnd[160];    // what the secure layer said of the stream's end ("TLS: ..."); empty: none
    int streamEndWritten;   // 1 once that has followed the line of a failed read or write

    const VncSecurityType *securityRow;  // the security type the open took; null until then
    int receiveNoWait;                   // 1: receives take only what waits (a refusal's reason); open
};

// What the server has said of continuous updates (VncInternals::continuous).
enum VncContinuous {
    kVncContinuousUnknown = 0,  // nothing: the session asks with update requests
    kVncContinuousOff,          // EndOfContinuousUpdates came: the server has them, and they are off
    kVncContinuousOn,           // this client turned them on for its area
};

// The session builder, in two steps; nothing else makes a record's resources.
//
// vncPrepareSession readies a blank record for a connection: the work and out buffers,
// the private state with its receive buffer and the mutex; it clears the handles and
// counters and clamps frameRate to 1..100. 1 on success; 0 after one line through
// vncLogError, with what was made left for vncCloseSession.
int vncPrepareSession(VncSession *session, int frameRate);

// vncBuildSession gives a record everything an open session holds but its socket and its
// thread: what vncPrepareSession makes (when the record has no mutex yet), the colour
// masks, the framebuffer of width x height with its update rectangle, the cursor surface
// and the incremental update request for the whole framebuffer. 1 on success; 0 after
// one line through vncLogError, with what was made left for vncCloseSession.
int vncBuildSession(VncSession *session, int width, int height, int frameRate);

// Everything vncOpenSession does except starting the receiving thread: the caller then
// drives the stream itself with vncProcessMessage (benchmarks, fuzzing). Same results.
int vncConnectSession(VncSession *session, const VncConnectSettings *settings);

// Gives a prepared record the settings' pace and the viewer's notification: in live pace
// the wake descriptor of the receiving thread's wait. 1 on success; 0 after vncFailOpen.
int vncSetPace(VncSession *session, const VncConnectSettings *settings);

// Sends the fence answers that live pace keeps (VncInternals::answers), if any. 1 when they
// went out; 0 after "vncClientThread: Write error on fence.\n". Receiving thread.
int vncSendAnswers(VncSession *session);

// Starts vncClientThread on a session that vncConnectSession opened. 1 on success, 0
// after "Could not create client thread.\n".
int vncStartSession(VncSession *session);

// Makes the framebuffer anew at width x height: under the mutex it replaces the old one, the
// size, the update rectangle (all of it) and the flags the viewer reads. With keepPicture 0
// (DesktopSize) it starts black and the next update request asks for the whole new
// framebuffer; with 1 (ExtendedDesktopSize, which must never be answered with such a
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

// Sends the next update request. One for the whole framebuffer (after open or a resize) is
// sent once as it was built; every one after it is incremental, for the whole framebuffer
// or the viewer's view (vncSetViewRect, read under the mutex), and none is sent while the
// view lies wholly outside the framebuffer. 1 when it went out or none was due; 0 when
// the send failed or was short. The receiving thread sends each request in one send with
// the queued input before it; this one is for a thread that drives the stream itself (the
// benchmark). The thread that reads the session.
int vncRequestUpdate(VncSession *session);
