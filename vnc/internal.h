// Library-internal declarations: the private session state, the session builder, the
// transport, the buffered reader, the inflate interface, sends, the commit step, surface
// creation, the encoding table with its decoders and their state slots, the decode pool's
// face, the security table with its steps, and byte getters.
#pragma once

#include "bytes.h"
#include "vnc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Size of the session's receive buffer: server data is read through it, so a busy
// stream costs one recv per many kilobytes instead of one per field.
constexpr int kVncReceiveBufferSize = 64 * 1024;

// The most rows the encoding table may have: one state slot each in VncInternals.
constexpr int kVncMostEncodings = 64;

// The layer that every byte to and from the server goes through: the plain socket, or a
// secure channel (TLS) over it. Nothing above it knows which one a session uses. Only the
// thread that reads the session calls it.
struct VncTransport {
    // One receive of at most count bytes into buffer: > 0 the count received, 0 the peer
    // closed, < 0 the receive failed.
    long (*receive)(VncSession *session, void *buffer, size_t count);
    // Sends all length bytes: length, or another count after a failure.
    long (*send)(VncSession *session, const void *data, size_t length);
    // Bytes the layer already holds (decrypted), readable without the socket.
    size_t (*pending)(const VncSession *session);
    // Frees the layer's state; vncCloseSession calls it once.
    void (*release)(VncSession *session);
};
extern const VncTransport kVncPlainTransport;
// A store of pixel memory that surfaces are made on, kept across their sizes.
struct VncPixelStore {
    uint8_t *pixels;  // null until the first surface
    size_t capacity;  // bytes that surfaces may use; kScratchSparePixels more follow
};

struct VncPool;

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

// What a session knows of the server's desktop layout and asks of it (extdesktopsize.cpp,
// resize.cpp): -resize's size, the layout the server had when the session found it, and the
// SetDesktopSize waiting to go out. The receiving thread's, but for what is marked mutex.
struct VncDesktopState {
    int wantedWidth;  // -resize's size; 0: none asked for; set by the open
    int wantedHeight;
    bool layoutSeen;  // an ExtendedDesktopSize rectangle has come
    bool toldCannot;  // the line for a server that sends none has been written
    bool asked;       // the request for the wanted size has been made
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
    uint32_t hextileBackground;      // Hextile colours, carried across the rectangles of one update
    uint32_t hextileForeground;
    int compactPixelBytes;           // ZRLE CPIXEL and Tight TPIXEL size: 3 at depth 24, 4 at 32
    uint8_t *dataBuffer;             // a rectangle's data: ZRLE's inflated tiles
    size_t dataCapacity;             // bytes in dataBuffer
    int decodeThreads;               // worker threads the decode pool is to have, 0..kVncMostThreads
    VncPool *pool;                   // the decode pool, made by the first pooled rectangle; null: none yet
    uint64_t framebufferUpdates;     // FramebufferUpdate messages read whole (their jobs may still decode)
    bool listed[kVncMostEncodings];  // by table row: SetEncodings named it (vncListEncodings)
    VncDesktopState desktop;         // the server's desktop layout and the requests to change it

    void *encodingState[kVncMostEncodings];  // by table row: what its decoder keeps (vncEncodingState)

    // Why the stream ended, for the link's state when the receiving thread ends by itself.
    int streamEnded;        // 1 once a receive found the connection closed or failed, or a send failed
    char streamError[128];  // the first failed system call's text, or TLS's; empty: none
    char loggedError[256];  // the first line vncLogSessionError wrote, without its line end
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

// Records why the open fails and logs it once through vncLogError: kind goes into
// session->failure. After vncAbortOpen the kind is kVncFailAborted and nothing is logged.
void vncFailOpen(VncSession *session, VncFailure kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// vncReceive for the open: when fewer than count bytes arrive it fails the open as a
// connection failure with format (given the count read and count, as vncReceiveOrLog's)
// and returns 0. 1 when all arrived.
int vncReceiveOrFail(VncSession *session, void *buffer, int count, const char *format);

// One vncSend of a whole handshake message; a short or failed one fails the open as a
// connection failure with text and returns 0.
int vncSendOrFail(VncSession *session, const void *data, int length, const char *text);

// Writes the formatted status line to standard output, with no prefix: the one thing the
// library says that is no error (a TLS session's "Security: ..." line).
void vncLogStatus(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Starts vncClientThread on a session that vncConnectSession opened. 1 on success, 0
// after "Could not create client thread.\n".
int vncStartSession(VncSession *session);

// Reads exactly count bytes of server data through the session's receive buffer, with
// vncReadExact's results: count, the number received before the peer closed, or a
// negative value after a failed receive. Reads larger than the buffer go straight into
// buffer once the buffered bytes are used. Only the thread that reads the session.
int vncReceive(VncSession *session, void *buffer, int count);

// vncReceive that reports a short read itself: when fewer than count bytes arrive it logs
// format with two ints, the count read and count (a format may use either, both or
// neither), and returns 0. 1 when all arrived.
int vncReceiveOrLog(VncSession *session, void *buffer, int count, const char *format);

// Number of bytes already buffered and readable without a system call (the transport may
// hold more: vncWaitReadable counts those as well).
inline int vncBufferedBytes(const VncSession *session) {
    return session->internals->receiveEnd - session->internals->receiveStart;
}

// The bytes already in the receive buffer, for parsing in place: vncBufferedBytes(session)
// of them start here. vncConsume(session, count), count at most that many, then marks
// them read exactly as a vncReceive of count bytes would have. Only the reading thread.
inline const uint8_t *vncBufferedData(const VncSession *session) {
    return session->internals->receiveBuffer + session->internals->receiveStart;
}
inline void vncConsume(VncSession *session, int count) { session->internals->receiveStart += count; }

// When nothing is buffered, one receive into the receive buffer (which the session must
// have). > 0: the bytes now buffered; 0: the peer closed; < 0: the receive failed.
int vncFillBuffer(VncSession *session);

// One zlib stream of the protocol (ZRLE's, each of Tight's four), as the inflate backend
// keeps it: its state is opaque outside inflate.cpp. The stream never ends; its dictionary
// carries over from rectangle to rectangle until it is reset. A decoder reads what it
// inflates through an inflater reader (reader.h).
struct VncInflater;

// A new stream, ready for its zlib header. Null when memory runs out (nothing is logged).
VncInflater *vncMakeInflater();
// Starts a stream afresh: its next bytes are a new zlib header.
void vncResetInflater(VncInflater *inflater);
// Releases a stream; null is accepted.
void vncFreeInflater(VncInflater *inflater);

// Makes the session's data buffer hold at least size bytes, keeping it across rectangles.
// Null when memory runs out.
uint8_t *vncDataBuffer(VncSession *session, size_t size);

// One send of the whole message through the session's transport; a reset connection
// fails instead of raising SIGPIPE. Returns the count sent, or a negative value.
int vncSend(VncSession *session, const void *data, int length);

// vncLogError for the receiving side: says nothing once teardown has asked the thread
// to stop, so a stop requested by vncCloseSession logs no line. The first line it writes is
// kept as the reason of a lost link.
void vncLogSessionError(VncSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Keeps text as the reason of a connection that failed, unless one is kept already: the
// transports call it where a system call or TLS fails. The thread that reads the session.
void vncNoteStreamError(VncSession *session, const char *text);
// vncNoteStreamError with the text of errno value error.
void vncNoteSystemError(VncSession *session, int error);

// A 32-bit software surface with the session's colour masks and the given alpha mask,
// per-surface alpha off. Null when SDL cannot make it, or when its size would overflow
// SDL's 16-bit pitch or a 31-bit byte count.
SDL_Surface *vncCreateSurface(const VncSession *session, int width, int height, uint32_t alphaMask);

// A pixel store up to this size is kept whatever the surfaces made on it need: the size of
// 65536 pixels and more, a Tight rectangle's most in the servers' own encoders.
constexpr size_t kVncKeptStoreBytes = 1 << 20;

// Pixels a pixel store has past the end of any surface made on it, so that a decoder may
// store a few pixels at once beyond its last one.
constexpr int kScratchSparePixels = 8;

// A surface of width x height on store, whose memory is kept from surface to surface (not
// cleared: the pixels are undefined until a decoder writes them); a store much larger than
// needed is given back. The caller frees the surface made on it before. Null under the
// same size rules as vncCreateSurface, or when memory runs out.
SDL_Surface *vncCreateSurfaceOn(const VncSession *session, VncPixelStore *store, int width, int height);
// Releases a store's memory.
void vncFreePixelStore(VncPixelStore *store);

// Makes the framebuffer anew at width x height: under the mutex it replaces the old one, the
// size, the update rectangle (all of it) and the flags the viewer reads. With keepPicture 0
// (DesktopSize) it starts black and the next update request asks for the whole new
// framebuffer; with 1 (ExtendedDesktopSize, which must never be answered with such a
// request: its server would answer with another) the part of the old picture that the new
// size still covers is kept, and requests stay incremental. 1 on success; 0 after "Could
// not create framebuffer.\n", with the old framebuffer kept. Receiving thread.
int vncResizeFramebuffer(VncSession *session, int width, int height, int keepPicture);

// Follows a desktop layout that an ExtendedDesktopSize rectangle brought, as reason and
// status say: the framebuffer takes its size, an answer to this client's request is counted
// (a refusal says so on standard output), and with -resize's size wanted the first layout
// decides whether to ask for it. 1, or 0 after logging (a size that cannot be made).
// Receiving thread.
int vncFollowDesktopLayout(VncSession *session, const VncDesktopLayout *layout, int reason, int status);

// At the end of each FramebufferUpdate: after the first, a session that wants a size from a
// server that has sent no layout says "Resize to WxH: the server cannot resize.\n".
// Receiving thread.
void vncDesktopAfterUpdate(VncSession *session);

// Whether the receiving thread sends at once, without waiting for the frame clock, after the
// message it handled: when a SetDesktopSize waits (with the update request that brings its
// answer), or when the answer to this client's request has just resized the session (the
// request for the new picture). Receiving thread.
int vncDesktopWantsRequest(VncSession *session);

// Sends the SetDesktopSize that waits, if one does. 1 when it went out or none waited; 0
// after a failed or short send, logged. Receiving thread (or the one that reads the session).
int vncSendDesktopRequest(VncSession *session);

// Makes a SetDesktopSize of layout wait for the receiving thread. Session mutex held.
void vncQueueDesktopRequest(VncSession *session, const VncDesktopLayout *layout);

// Sends the next update request. One for the whole framebuffer (after open or a resize) is
// sent once as it was built; every one after it is incremental, for the whole framebuffer
// or the viewer's view (vncSetViewRect, read under the mutex), and none is sent while the
// view lies wholly outside the framebuffer. 1 when it went out or none was due; 0 when
// the send failed or was short. The receiving thread sends each request in one send with
// the queued input before it; this one is for a thread that drives the stream itself (the
// benchmark). The thread that reads the session.
int vncRequestUpdate(VncSession *session);

// How the commit step copies a decoded surface into the framebuffer.
enum VncCommitCopy : int {
    kVncCopyAsIs,         // the pixels as the decoder wrote them
    kVncCopyClearFourth,  // each pixel's fourth byte made 0 on the way (a JPEG image's)
};

// Commit step: copies source, a surface of exactly rect's size, into the framebuffer at
// rect (clipped) as copy says, and widens the update rectangle. Takes the mutex. The
// dispatch's step, on the receiving thread or a decode pool's worker; no decoder calls it.
void vncCommitRect(VncSession *session, SDL_Surface *source, const SDL_Rect *rect, int copy);

struct VncReader;

// A decoder: it reads exactly its rectangle's data from reader, which the dispatch hands it
// (the wire), and writes every pixel of target, a surface of exactly the rectangle's size
// whose pixels are undefined until it writes them; the dispatch then commits target. A
// decoder neither receives from the socket nor commits. The rectangle is bounded by the
// framebuffer unless its row carries a size (kVncSizeOnly: no target then). Returns 1, or
// 0 after logging its failure.
using VncDecoder = int (*)(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target);
// Frees what a decoder keeps for a session (see vncEncodingState), all of it or what of
// it was made.
using VncRelease = void (*)(void *state);

// Where a job's decode may run (VncJob::order). A number of 0 or more names an ordered
// unit whose state the decodes carry from one to the next (Tight: a zlib stream): they run
// one after another, in wire order, on the lane that the unit has.
constexpr int kVncOrderCheap = -1;  // on the receiving thread: too little work to hand over
constexpr int kVncOrderFree = -2;   // on any lane: it carries nothing from rectangle to rectangle

// What a pooled encoding's read step may keep of what it parsed.
constexpr size_t kVncJobParsedBytes = 1088;

struct VncEncoding;

// One rectangle of a pooled encoding, read off the wire whole and decoded apart from it.
struct VncJob {
    const VncEncoding *encoding;  // its row
    SDL_Rect rect;                // the bounded rectangle
    int order;                    // where its decode may run: kVncOrderCheap, kVncOrderFree or a unit
    int copy;                     // how the commit copies its target (VncCommitCopy); the decode sets it
    uint8_t *data;                // what the read step kept of the rectangle's bytes
    size_t length;                // bytes of data in use
    size_t capacity;              // bytes of data
    alignas(8) uint8_t parsed[kVncJobParsedBytes];  // what the read step parsed, in its row's layout
};

// Makes job->data hold at least size bytes (what it held is lost). Null when memory runs out.
uint8_t *vncJobData(VncJob *job, size_t size);

// A pooled encoding's two steps, in place of a decoder. The read step runs on the
// receiving thread: it reads exactly the rectangle's data from reader into job and sets
// job->order; 1, or 0 after logging. The decode step runs on whichever thread the decode
// pool gives the job, the receiving thread among them: it writes every pixel of target
// from what the job holds, and of the session it touches only the row's state that the
// job's order or its lane (0 for the receiving thread, 1 and on for the workers) gives it;
// 1, or 0 after logging (the pool keeps the line until the job's turn in wire order).
using VncJobReader = int (*)(VncSession *session, VncReader *reader, const SDL_Rect *rect, VncJob *job);
using VncJobDecoder = int (*)(VncSession *session, VncJob *job, SDL_Surface *target, int lane);

// What the handshake and the dispatch do differently for an encoding: bits of its row's
// flags.
enum VncEncodingFlag : unsigned {
    // Its rectangle carries a size, not an area of the framebuffer (DesktopSize): it is
    // neither bounded by the framebuffer nor given a surface, and nothing is committed.
    kVncSizeOnly = 1u << 0,
    // Its compact pixels depend on the depth (servers disagree on their size at depth 32,
    // all agree on 3 bytes at 24), so a method list that names it asks for depth 24.
    kVncCompactPixels = 1u << 1,
    // Its data is parsed with the size the header gives, through streams kept across
    // rectangles, so a rectangle larger than the framebuffer is refused, not rewritten.
    kVncExactSize = 1u << 2,
    // A pseudo-encoding whose data changes other state than the framebuffer (the cursor
    // image): its decoder gets the scratch surface to read into, and nothing is committed.
    kVncNoCommit = 1u << 3,
    // A pseudo-encoding that ends its update where it stands (LastRect): what comes after it
    // is the next message, whatever the update's count said.
    kVncEndsUpdate = 1u << 4,
    // Its rectangles mean something only to a session that listed it, as servers send them
    // only then: another session takes them as an unknown encoding's, reading nothing more.
    kVncIfListed = 1u << 5,
};

// One encoding this client knows. The table of them (encodings.cpp) is the one source of
// what the method words of the handshake, the dispatch of rectangles, teardown, the
// fuzzers' method list and the bench's stream kinds know of encodings.
struct VncEncoding {
    const char *name;         // method word, lower case; a word counts when it begins with it, case aside
    int32_t number;           // encoding number, as SetEncodings and rectangle headers carry it
    unsigned flags;           // VncEncodingFlag bits
    VncDecoder decode;        // reads and decodes the rectangle's data; null: none, or the pooled steps
    VncRelease release;       // frees the state its decoder keeps for a session; null: it keeps none
    VncJobReader readJob;     // pooled: reads the rectangle's data off the wire; null: not pooled
    VncJobDecoder decodeJob;  // pooled: decodes what the read step kept
};
extern const VncEncoding kVncEncodings[];
extern const int kVncEncodingCount;

// The row of an encoding number, or null for one this client does not know.
const VncEncoding *vncFindEncoding(int32_t number);
// The row that a rectangle of the session with this number takes: vncFindEncoding's, or
// null for a kVncIfListed row that the session's SetEncodings did not name.
const VncEncoding *vncSessionEncoding(const VncSession *session, int32_t number);
// A method list's word after word, or null after the last: a comma ends a word, and a comma
// at the very end ends the list.
const char *vncNextMethodWord(const char *word);
// The encodings of the SetEncodings for a method list, in its order, into numbers (room for
// 255): the first 255 known words ("Unknown mode.\n" logged for each other one), then
// ExtendedDesktopSize when the session wants a size (-resize) and the list does not name it.
// Their rows are marked listed (vncSessionEncoding). The count. Before the session is read.
int vncListEncodings(VncSession *session, const char *methodList, int32_t *numbers);
// The first row whose name begins word (case aside), or null.
const VncEncoding *vncMatchEncodingWord(const char *word);

// The slot of the state that the decoder of an encoding (number must be a row's) keeps
// for the session across rectangles, such as its zlib streams: null until the decoder
// makes it, private to the decoder's file, handed to the row's release step by
// vncCloseSession. The receiving thread makes it; a pooled row's decode steps use the parts
// of it that their order and lane give them.
void **vncEncodingState(VncSession *session, int32_t number);

struct VncSecurityType;

// A security type's step before its inner authentication: starting TLS, say. 1 on success;
// 0 after vncFailOpen.
using VncSecure = int (*)(VncSession *session, const VncConnectSettings *settings,
                          const VncSecurityType *type);
// An inner authentication, run on the connection as the secure step left it, up to but not
// including the SecurityResult. 1 on success; 0 after vncFailOpen.
using VncAuthenticate = int (*)(VncSession *session, const VncConnectSettings *settings);

// One security type this client speaks. The table of them (security.cpp) is what the
// -security words, the choice from the server's lists and the handshake read. A new type
// is one file with its steps and one row.
struct VncSecurityType {
    const char *word;              // -security word, lower case, matched whole (case aside)
    const char *name;              // how the status line names it: "X509Vnc"
    uint8_t number;                // the security type that carries it: 1, 2, 18 or 19
    uint32_t subtype;              // its VeNCrypt subtype; 0: VeNCrypt does not carry it
    bool preferred;                // in the order used when no list is given
    VncSecure secure;              // null: the type talks in the clear
    VncAuthenticate authenticate;  // null: no inner authentication (None)
};
extern const VncSecurityType kVncSecurityTypes[];
extern const int kVncSecurityTypeCount;

// The types a session may use, most wanted first: the settings' list, or without one the
// preferred rows, with the clear after them in the server's own order.
struct VncSecurityChoice {
    const VncSecurityType *allowed[16];  // the rows, in order of preference
    int count;                           // rows in allowed
    bool listed;                         // from a -security list (else the default order)
};

// The row of a -security word, or null.
const VncSecurityType *vncFindSecurityWord(const char *word, size_t length);
// The row of a top-level type (1, 2, 18) or a VeNCrypt subtype, or null.
const VncSecurityType *vncFindSecurityType(uint8_t number);
const VncSecurityType *vncFindSecuritySubtype(uint32_t subtype);
// Whether choice allows row.
bool vncSecurityAllowed(const VncSecurityChoice *choice, const VncSecurityType *row);

// The security phase of the handshake, after the version: the server's offer, the choice,
// the type's secure step and inner authentication, and the SecurityResult. 1 on success.
int vncNegotiateSecurity(VncSession *session, const VncConnectSettings *settings);
// VeNCrypt (type 19, already chosen): its version, the subtype list and choice and, for a
// TLS subtype, the go-ahead. The row chosen, or null after vncFailOpen.
const VncSecurityType *vncNegotiateVeNCrypt(VncSession *session, const VncSecurityChoice *choice);
// Reads the U32 SecurityResult; a failure reads the 3.8 reason that follows it. 1: go on.
int vncReadSecurityResult(VncSession *session);
// Reads a reason text (U32 length, then the text) into session->failureReason, cut to fit;
// one longer than the work buffer is not read. 1 when one was read.
int vncReadFailureReason(VncSession *session);

// The secure steps: TLS with anonymous key exchange only, and TLS with the server's
// certificate checked against the CA file or the known-hosts file (tls.cpp).
int vncSecureAnonymousTls(VncSession *session, const VncConnectSettings *settings,
                          const VncSecurityType *type);
int vncSecureX509Tls(VncSession *session, const VncConnectSettings *settings, const VncSecurityType *type);
// The inner authentications: VNC authentication's challenge and response (vncauth.cpp),
// Plain's user and password (plain.cpp), and type 18's own list of types (anontls.cpp).
int vncAuthenticateVnc(VncSession *session, const VncConnectSettings *settings);
int vncAuthenticatePlain(VncSession *session, const VncConnectSettings *settings);
int vncAuthenticateAnonymousTls(VncSession *session, const VncConnectSettings *settings);

// What the known-hosts file says of a host's certificate (knownhosts.cpp).
enum VncKnownHost {
    kVncHostUnknown,     // no line for HOST:PORT (or no file yet)
    kVncHostKnown,       // its line has this fingerprint
    kVncHostChanged,     // its line has another one; *line is its number
    kVncHostUnreadable,  // the file exists but cannot be read; error says why
};
VncKnownHost vncLookUpKnownHost(const char *file, const char *host, int port, const char *fingerprint,
                                int *line, char *error, size_t errorSize);
// Adds the line of HOST:PORT (which the file must not have yet), writing the whole file anew
// through a temporary file and a rename: the file 0600, a folder it makes 0700. 1 on
// success; 0 with error.
int vncRememberHost(const char *file, const char *host, int port, const char *fingerprint, char *error,
                    size_t errorSize);
// The decode pool (pool.cpp): the rectangles of pooled rows go through it, decoded on the
// receiving thread or on worker threads while it reads on, and committed in wire order.

// The most worker threads a session's pool may have, and the lanes that decodes run on:
// one a worker, and the receiving thread's.
constexpr int kVncMostLanes = 1 + kVncMostThreads;

// Workers for a session that leaves the choice to the library: one fewer than the CPUs
// the process may run on (its affinity mask), at most kVncMostThreads; none with one CPU.
int vncDefaultThreads();

// A pooled row's rectangle: its read step on the wire, then its decode on a lane (made with
// the session's first pooled rectangle, with decodeThreads workers), which may go on after
// this returns, while the receiving thread reads on. 1: the stream goes on; 0: it stops
// (after this rectangle's failure or an earlier job's; vncPoolFinish logs the first in wire
// order). From the first job on, the receiving thread's own lines are held until
// vncPoolFinish, so that a failure of a job before them comes first. Receiving thread.
int vncPoolRectangle(VncSession *session, const VncEncoding *encoding, VncReader *reader,
                     const SDL_Rect *rect);

// Before the receiving thread waits for the server again: leaves no job that nobody will
// take. Without workers it decodes them itself (waiting for those of a unit to come free);
// with workers it wakes one. What the workers have taken may still be decoding. Receiving
// thread; at once without a pool.
void vncPoolLeaveNothing(VncSession *session);

// Whether a job handed to the pool has failed (its line not logged yet). Receiving thread.
int vncPoolFailed(VncSession *session);

// Waits until every job handed to the pool has been committed or dropped, then logs the
// first failure among them and the receiving thread's held lines (the first in wire order
// only). 1 when there was none. The framebuffer then holds every rectangle read. Receiving
// thread (or the one thread that drives a session without it); at once without a pool.
int vncPoolFinish(VncSession *session);

// Stops a pool's workers (each finishes the job it decodes) and frees it; null accepted.
// The receiving thread must have ended. Main thread, from vncCloseSession.
void vncFreePool(VncPool *pool);

// Holds this thread's log lines: while text is set, vncLogError and vncLogSessionError keep
// the first line in it (cut to size) instead of writing it, and drop the rest. Null: write
// them again.
void vncHoldLog(char *text, size_t size);

// A pixel value as it came on the wire, used unchanged as a surface pixel: its four bytes
// lie in the surface's memory as they came (red, green, blue, unused), and the surfaces'
// masks say where those bytes are in a word of this host.
inline uint32_t getPixel(const uint8_t *p) {
    uint32_t pixel;
    memcpy(&pixel, p, 4);
    return pixel;
}
