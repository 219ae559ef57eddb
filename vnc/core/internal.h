// The private state of a session (VncInternals) and the session builder: what every file
// of the library reaches through session->internals, and what the tests, fuzzers and
// benchmarks use to make a record without a server. The state of two concerns has a record
// in a header of its own, held here: the desktop's layout (core/desktop.h) and live pace's
// (core/pace.h). The rest of the library's internal face is in headers by concern:
// io/socket.h and io/reader.h (the byte path), io/inflate.h, core/log.h, core/pixels.h,
// core/commit.h, core/pool.h, core/queue.h, core/resize.h, encodings/ (encodings.h,
// decoder.h) and security/ (security.h, type.h, choice.h, negotiate.h, tls.h, knownhosts.h).
#pragma once

#include "core/desktop.h"
#include "core/pace.h"
#include "vnc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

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
    void *encodingState[kVncMostEncodings];  // by table row: what its decoder keeps (vncEncodingState)
    VncDesktopState desktop;  // the server's desktop layout and the requests to change it (desktop.h)
    VncPaceState pace;        // live pace, continuous updates and fences (pace.h)
    int notifyEvent;          // SDL event type pushed when an update is committed or the link ends; 0: none
    int notifyFd;             // the descriptor written with it; 0: none
    int notifyPending;        // the viewer was told and has not taken the update yet; guarded by mutex

    // Why the stream ended, for the link's state when the receiving thread ends by itself.
    int streamEnded;        // 1 once a receive found the connection closed or failed, or a send failed
    char streamError[128];  // the first failed system call's text, or TLS's; empty: none
    char loggedError[256];  // the first line vncLogSessionError wrote, without its line end
    char streamEnd[160];    // what the secure layer said of the stream's end ("TLS: ..."); empty: none
    int streamEndWritten;   // 1 once that has followed the line of a failed read or write

    const VncSecurityType *securityRow;  // the security type the open took; null until then
    int receiveNoWait;                   // 1: receives take only what waits (a refusal's reason); open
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

// Starts vncClientThread on a session that vncConnectSession opened. 1 on success, 0
// after "Could not create client thread.\n".
int vncStartSession(VncSession *session);
