// The RFB client library's public face: the session record and every operation on it. All
// that the viewer includes of the library; the library's own headers build on it.
#pragma once

#include <SDL.h>
#include <SDL_thread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The 16-byte RFB pixel format record; multi-byte maxima held in host order.
struct PixelFormat {
    uint8_t bitsPerPixel;  // bits per pixel
    uint8_t depth;         // colour depth
    uint8_t bigEndian;     // non-zero: pixel words are big-endian
    uint8_t trueColour;    // non-zero: true colour, otherwise colour map
    uint16_t redMax;       // red maximum, host order
    uint16_t greenMax;     // green maximum, host order
    uint16_t blueMax;      // blue maximum, host order
    uint8_t redShift;      // bit position of red
    uint8_t greenShift;    // bit position of green
    uint8_t blueShift;     // bit position of blue
    uint8_t padding[3];    // unused
};

// Why an open failed, so that a caller can tell a refusal it must not retry from a
// connection it may try again. Set where the failure is logged.
enum VncFailure {
    kVncFailNone = 0,      // no failure
    kVncFailConnection,    // connect, a receive or a send went wrong, or the TLS handshake
    kVncFailProtocol,      // the server's messages could not be followed (another protocol)
    kVncFailLocal,         // this side ran out of something: memory, a surface, a thread
    kVncFailSecurity,      // no security type that both sides allow
    kVncFailPassword,      // the server refused the password or login (SecurityResult)
    kVncFailCertificate,   // the server's certificate: untrusted, changed, or refused by the user
    kVncFailServerReason,  // the server refused the connection and said why (failureReason)
    kVncFailAborted,       // vncAbortOpen stopped the open; nothing was logged
};

// A server certificate that no known-hosts line names, as the trust question shows it.
struct VncCertificateInfo {
    const char *host;         // the host as the user typed it
    int port;                 // the TCP port, as the server listens on it
    const char *via;          // the gateway the connection goes through, as given; null: none
    const char *subject;      // the subject's distinguished name
    const char *issuer;       // the issuer's distinguished name
    const char *notBefore;    // start of validity, "YYYY-MM-DD HH:MM:SS UTC"
    const char *notAfter;     // end of validity, the same way
    const char *fingerprint;  // SHA-256 of the DER certificate: 64 lower-case hex digits
    const char *names;        // the hosts it is for (DNS names and addresses, else its common
                              // name), ", " between them; empty: none
    int forHost;              // 1: it is for the host as typed; 0: for other hosts only
};

// The trust question: 1 when the user trusts the certificate (it is then remembered), 0
// otherwise. Called on the thread that runs vncOpenSession, while it runs.
using VncTrustQuestion = int (*)(const VncCertificateInfo *certificate, void *context);

// The most worker threads that decode Tight rectangles beside the receiving thread, and
// the VncConnectSettings::threads that leaves their number to the library: one fewer than
// the CPUs the process may run on, at most kVncMostThreads, none with a single CPU.
constexpr int kVncMostThreads = 4;
constexpr int kVncDefaultThreads = -1;

// How long, in milliseconds, a receive of the open waits for a server that has gone quiet
// before the open fails (VncConnectSettings::silenceLimit 0): a server, or a captive
// portal, that accepts the connection and never speaks would hold the open for good. Once
// the session is open the receiving thread's own rules apply instead.
constexpr int kVncSilenceLimit = 30000;

// The widest and tallest framebuffer a session can make (a surface's 16-bit pitch), and so
// the largest desktop size to ask a server for.
constexpr int kVncMostDesktopSide = 16383;

// How a session paces itself. Frame: the receiving thread sends queued input and an update
// request whenever the server has been quiet for one frame period. Live: queued input goes out
// at once, the server's continuous updates are taken where it has them (one request at a time,
// at most one a frame period, where it has not), and fences are answered.
enum VncPace {
    kVncPaceFrame = 0,  // the frame clock
    kVncPaceLive,       // input at once, updates at the server's pace
};

// What an open needs besides the record. The caller keeps it, and may open again with it.
// Texts are NUL-terminated and must live until the open returns; null is "not given".
struct VncConnectSettings {
    const char *host;          // where to connect: a dotted quad (start-up resolves) or a name
    const char *typedHost;     // the host as typed, which certificates are checked against; null: host
    int port;                  // TCP port, its low 16 bits
    const char *methodList;    // encodings, comma-separated, most wanted first
    const char *password;      // for VNC authentication and Plain
    const char *userName;      // Plain's user name; null: empty
    int frameRate;             // update requests per second, clamped to 1..100
    int threads;               // workers that decode Tight, 0..kVncMostThreads (0: none); kVncDefaultThreads
    const char *securityList;  // security words, most wanted first; null or empty: the default order
    const char *caFile;        // PEM CA certificates for the x509 types; null: trust on first use
    const char *knownHostsFile;  // certificates trusted on first use; null: none remembered
    VncTrustQuestion askTrust;   // the trust question; null: an unknown certificate is refused
    void *askTrustContext;       // passed to askTrust
    int silenceLimit;            // ms a receive of the open may wait; 0: kVncSilenceLimit
    const char *via;             // the gateway whose (encrypted) tunnel host:port is, as given; null: none
    int serverPort;              // the server's own port behind that tunnel; 0: port
    int resizeWidth;             // the desktop size to ask the server for, 1..kVncMostDesktopSide; 0: none
    int resizeHeight;
    VncPace pace;     // how the receiving thread paces the session
    int notifyEvent;  // SDL event type pushed when an update is committed or the link ends; 0: none
    int notifyFd;     // descriptor written (8 bytes, an eventfd's count) with each such event; 0: none
};

// How a session's link to the server stands, as the receiving thread leaves it.
enum VncLinkState {
    kVncLinkUp = 0,    // the receiving thread runs, has not started, or was stopped by the close
    kVncLinkLost,      // it ended with the connection: the server closed it, a receive or send failed
    kVncLinkProtocol,  // it ended at a message the library could not handle
};

// The library's private state of one session (the reader's buffer, the scratch store, the
// decoders' state), behind internal.h.
struct VncInternals;

// All state of one RFB session. A blank record (value-initialised, `VncSession s{};`)
// is the only valid input to vncOpenSession. After open the record is shared by the
// caller's thread and the receiving thread; the mutex guards the fields marked so.
struct VncSession {
    int socketFd;               // TCP socket; 0 = none; written by open and close
    int versionMajor;           // protocol major version, 3 once set; open
    int versionMinor;           // server's minor version digit (3, 7, 8); open
    int securityType;           // chosen type: 1 None, 2 VNC authentication, 18 TLS, 19 VeNCrypt; open
    int securitySubtype;        // the VeNCrypt subtype chosen (257..262, or 1, 2); 0 = none; open
    int unencrypted;            // 1: the session crosses the network in the clear (no TLS); open
    uint16_t fbWidth;           // framebuffer width: ServerInit, then DesktopSize; written under mutex
    uint16_t fbHeight;          // framebuffer height, the same way
    PixelFormat serverFormat;   // the server's own pixel format; open
    uint32_t nameLength;        // desktop name length, at most 1023; open
    char desktopName[1024];     // desktop name, NUL-terminated; open
    uint8_t updateRequest[10];  // next FramebufferUpdateRequest; open, then the receiving thread
    int running;                // receiving loop goes on while non-zero; receiving thread only
    int frameRate;              // update requests per second, 1..100; open
    int threadDelay;            // extra pause per loop pass in ms; 0 after open, never changed
    uint32_t redMask;           // surface mask of a pixel's first byte in memory, red; open
    uint32_t greenMask;         // of its second byte, green (0x0000FF00 little-endian); open
    uint32_t blueMask;          // of its third byte, blue; open
    uint32_t alphaMask;         // of its fourth byte, the cursor surface's alpha; open
    SDL_Thread *thread;         // the receiving thread; null = none; open, close
    SDL_mutex *mutex;           // the session mutex; null = none; open, close
    uint8_t *workBuffer;        // 1024 bytes: handshake scratch, sink for dropped payloads
    uint8_t *outBuffer;         // 1024 bytes: queued client messages; guarded by mutex
    int outLength;              // bytes queued in outBuffer, below 1024; guarded by mutex
    int fbUpdated;              // 1 while committed rectangles wait; guarded by mutex
    int fbResized;              // 1 while a framebuffer size waits for the viewer; guarded by mutex
    SDL_Rect updateRect;        // union of commits since the last hand-off; guarded by mutex
    SDL_Rect viewRect;          // the part of the framebuffer the viewer shows; guarded by mutex
    int viewSet;                // 1: incremental requests follow viewRect, 0: all; guarded by mutex
    SDL_Surface *framebuffer;   // remote desktop, fbWidth x fbHeight; guarded by mutex (remade on resize)
    SDL_Surface *scratch;  // the rectangle a decoder of the receiving thread writes; receiving thread only
    SDL_Surface *tile;     // 16 x 16 bounce buffer for full raw Hextile tiles; receiving thread
    int cursorActive;      // whether a cursor image is to be drawn; 0, never set
    SDL_Surface *cursor;   // server's cursor image, 32 x 32 with alpha; guarded by mutex
    uint16_t cursorHotspot[2];  // hotspot x and y of the last cursor image; receiving thread
    VncInternals *internals;    // private state; made by open, freed by close
    VncFailure failure;         // why the last open failed; kVncFailNone after a good one; open
    char failureReason[256];    // the server's reason for a refusal, NUL-terminated, cut to fit; open
    std::atomic<int> openFd;    // socketFd while an open runs, for vncAbortOpen; -1 once aborted
    VncLinkState linkState;     // kVncLinkUp until the receiving thread ends by itself; guarded by mutex
    char linkReason[256];       // why it ended: its error's text, or "closed by the server"; guarded by mutex
};

// Opens an RFB session on a blank record: connects to the settings' host and port, runs
// the handshake (security as the settings allow: TLS with its certificate check, the trust
// question, the inner authentication), sets the pixel format and the encodings of the
// method list, creates the surfaces, sends the first full update request and starts the
// receiving thread. A TLS session prints its "Security: ..." line on standard output once
// its TLS handshake is done. Returns 1 when open and the thread runs, 0 on failure after
// one line through vncLogError, with session->failure saying why. What a failed open
// created stays in the record for vncCloseSession. The caller's thread; takes no lock.
int vncOpenSession(VncSession *session, const VncConnectSettings *settings);

// Makes an open that runs on another thread fail at once: its connect, TLS handshake or
// receive is woken by a shutdown of its socket, and it returns 0 with kVncFailAborted,
// logging nothing. An open that has not made its socket yet fails when it does. Does
// nothing once the open has returned. Any thread; the record must not be closed before
// this returns. A trust question that waits for the user is not woken.
void vncAbortOpen(VncSession *session);

// Whether every word of a comma-separated security list names a security type (whole
// words, case aside). 1 when all do; 0 with the first that does not (an empty one, too,
// and an empty list's) copied into unknown, cut to size bytes. Any thread.
int vncCheckSecurityList(const char *list, char *unknown, size_t size);

// The -security words, most wanted first, as the usage text lists them: word i, or null
// past the last. Any thread.
const char *vncSecurityWord(int i);

// The -security list for a session opened again in place of this open one (-reconnect): the
// type this one took and, when that checks no certificate, the types that do which
// securityList (the run's -security; null or empty: the default order) allows, most wanted
// first. A server that offers less on the reconnect is refused. 1 when it fits size bytes; 0
// when it does not, or when the session took no type. Any thread.
int vncReconnectSecurity(const VncSession *session, const char *securityList, char *list, size_t size);

// The kinds of -method word, as the usage text lists them.
enum VncMethodKind : int {
    kVncMethodEncodings,   // the encodings of pixels: "raw,copyrect,..."
    kVncMethodPseudo,      // the pseudo-encodings that carry data: "cursor,desktop"
    kVncMethodLevels,      // the levels, each family as a range: "quality0 to quality9, ..."
    kVncMethodExtensions,  // ways of updating: "continuous" (continuous updates and fences)
};

// The -method words of one kind, in the order the library tries them, into text (cut to
// size bytes, which must be at least 1): joined by commas, the levels' ranges by ", ".
// Returns text. Any thread.
const char *vncMethodWords(int kind, char *text, size_t size);

// Stops the receiving thread (asks it to stop, wakes it, waits for it; nothing is
// logged for that stop) and the decode workers, then releases every resource whose handle
// is set and clears the handle. Safe on a blank, partly opened, open or already closed
// record. The thread that owns the record (the viewer's for the session in use), while no
// other uses it.
void vncCloseSession(VncSession *session);

// Reads exactly count bytes from socket into buffer. Returns count when all arrived,
// the number received when the peer closed first, or a negative value after a failed
// receive (earlier bytes stay in buffer). count 0 returns 0 without a receive call.
int vncReadExact(int socket, void *buffer, int count, int flags);

// Waits at most timeout microseconds until the session has something to read.
// > 0: readable (data buffered or waiting, or the peer closed); 0: time ran out;
// < 0: the wait failed. Receiving thread only.
int vncWaitReadable(VncSession *session, int timeout);

// Writes ">>> Error: " and the formatted message (cut at 511 characters) to standard
// output. Any thread; no lock.
void vncLogError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The 16-byte VNC authentication response to challenge under password.
void vncAuthResponse(const uint8_t challenge[16], const char *password, uint8_t response[16]);

// The password that the 8 bytes of a vncpasswd file hold (DES under that format's fixed key),
// NUL-terminated in password: at most 8 characters, cut at the first zero byte. Every
// intermediate is wiped. Any thread.
void vncPasswordFromFile(const uint8_t stored[8], char password[9]);

// Queues a 6-byte PointerEvent. 1 when queued, 0 when the queue has no room, the link is
// gone (vncLinkState) or the record is blank or closed. In live pace a motion (the buttons of
// the pointer event before it) replaces a motion queued last, and the first message queued
// since the last send wakes the receiving thread, which sends at once. Viewer thread; takes
// the session mutex.
int vncQueuePointerEvent(VncSession *session, int buttonMask, int x, int y);

// Queues an 8-byte KeyEvent. 1 when queued, 0 when the queue has no room, the link is gone
// or the record is blank or closed. Viewer thread; takes the session mutex.
int vncQueueKeyEvent(VncSession *session, int down, uint32_t keysym);

// How the session's link stands: kVncLinkUp while the receiving thread runs (and before it
// starts, and after vncCloseSession stopped it). Once the thread has ended by itself, why:
// kVncLinkLost or kVncLinkProtocol, with the text of the error that ended it (the line it
// logged, without the line end, else the failed receive's or send's), or "closed by the
// server", copied into reason, cut to size bytes with the terminator (reason may be null).
// From then on no input is queued. kVncLinkUp for a null session or mutex. Viewer thread;
// takes the session mutex.
VncLinkState vncLinkState(VncSession *session, char *reason, size_t size);

// Copies the region committed since the last hand-off from the framebuffer into target
// at the same coordinates; outRect (may be null) receives the clipped rectangle.
// 1 when an update was handed over, 0 when none waited or session/mutex/framebuffer is
// null. Either way the viewer has looked: the next commit tells it again (notifyEvent,
// notifyFd). Viewer thread; takes the session mutex.
int vncTakeUpdate(VncSession *session, SDL_Surface *target, SDL_Rect *outRect);

// How far beyond the view an incremental update request reaches on each side, so that a
// short pan finds its new pixels there already.
constexpr int kVncViewMargin = 64;

// Tells the receiving thread which part of the framebuffer the viewer shows, so that it asks
// only for what changes near it: every incremental update request from then on covers view
// widened by kVncViewMargin on each side and clipped to the framebuffer, and none is sent
// while that lies wholly outside the framebuffer. Servers keep the changes that were not
// asked for until a request covers them. NULL: requests cover the whole framebuffer again,
// as after open. The first request of a session and the one after a resize ask for the
// whole framebuffer whatever the view. With continuous updates on, the view so widened is
// their area, sent anew with each change (at most once a frame period), with a non-incremental
// request for each part that came into view; in live pace the change wakes the receiving
// thread. 1 when stored; 0 for a null session or mutex. Viewer thread; takes the session mutex.
int vncSetViewRect(VncSession *session, const SDL_Rect *view);

// The framebuffer's size into *width and *height. 1 when it is new to the viewer: at the
// first call after open, and after the server resized the desktop (DesktopSize, which
// makes the framebuffer anew, black, or ExtendedDesktopSize, which keeps the part of the
// picture the new size covers), with the whole of it as the next update. 0 otherwise,
// and 0 without touching width and height for a null session or mutex. Viewer thread;
// takes the session mutex.
int vncTakeFramebufferSize(VncSession *session, int *width, int *height);

// With resizeWidth and resizeHeight the session asks the server for that desktop size once,
// at the first layout the server sends (ExtendedDesktopSize), when that differs; a refusal
// prints "Resize to WxH refused: REASON.\n", a server that sends no layout "Resize to WxH:
// the server cannot resize.\n" after its first update, both on standard output. When the
// session (or one it took over from, vncCarryDesktopSize) resized the desktop, this asks
// for the size it found, through the receiving thread, and waits at most timeoutMs for the
// server's answer. 1 when the answer says done; 0 when there was nothing to restore, the
// link is gone, the server refused, or no answer came in time. Viewer thread, before
// vncCloseSession; takes the session mutex (and waits on it).
int vncRestoreDesktopSize(VncSession *session, int timeoutMs);

// Hands the size that a lost session found, when it resized the desktop, to the session that
// replaces it (the server keeps the size across the loss), so that the new one's restore
// asks for it. Nothing when from did not resize. Viewer thread; takes both mutexes in turn.
void vncCarryDesktopSize(VncSession *to, VncSession *from);

// Reads and handles one server message. 1: go on; 0: the stream cannot be followed
// (logged where found). Receiving thread only (or the one thread that drives a session
// without it: benchmarks, fuzzing).
int vncProcessMessage(VncSession *session);

// Widens updateRect to cover rect and sets fbUpdated. Session mutex held.
void vncUniteUpdateRect(VncSession *session, const SDL_Rect *rect);

// Body of the receiving thread; data is the VncSession. Always returns 0.
int vncClientThread(void *data);
