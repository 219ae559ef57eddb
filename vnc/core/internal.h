// Library-internal declarations: the private session state, the session builder, the
// transport, the buffered reader, the inflate interface, sends, the commit step, surface
// creation, the encoding table with its decoders and their state slots, the decode pool's
// face, the security table with its steps, and byte getters.
#pragma once

#include "io/bytes.h"
#include "vnc.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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
    // What the layer said when the stream ended in it (TLS's error, or its closing alert), for
    // the line after a failed read or write; null: nothing.
    const char *(*ended)(const VncSession *session);
};
extern const VncTransport kVncPlainTransport;
// A store of pixel memory that surfaces are made on, kept across their sizes.
struct VncPixelStore {
    uint8_t *pixels;  // null until the first surface
    size_t capacity;  // bytes that surfaces may use; kScratchSparePixels more follow
};

struct VncPool;
struct VncSecurityType;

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
    int compactPixelBytes;        // ZRLE CPIXEL and Tight TPIXEL size: 3 at depth 24, 4 at 32
    uint8_t *dataBuffer;          // a rectangle's data: ZRLE's inflated tiles
    size_t dataCapacity;          // bytes in dataBuffer
    int decodeThreads;            // worker threads the decode pool is to have, 0..kVncMostThreads
    VncPool *pool;                // the decode pool, made by the first pooled rectangle; null: none yet
    uint64_t framebufferUpdates;  // FramebufferUpdate messages read whole (their jobs may still decode)

    void *encodingState[kVncMostEncodings];  // by table row: what its decoder keeps (vncEncodingState)

    // Why the stream ended, for the link's state when the receiving thread ends by itself.
    int streamEnded;        // 1 once a receive found the connection closed or failed, or a send failed
    char streamError[128];  // the first failed system call's text, or TLS's; empty: none
    char loggedError[256];  // the first line vncLogSessionError wrote, without its line end
    int endWritten;         // 1 once the transport's word on the stream's end has followed a line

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

// Makes the framebuffer anew at width x height, black: under the mutex it replaces the old
// one, the size, the update rectangle (all of it) and the flags the viewer reads, and the
// next update request asks for the whole new framebuffer. 1 on success; 0 after "Could
// not create framebuffer.\n", with the old framebuffer kept. Receiving thread.
int vncResizeFramebuffer(VncSession *session, int width, int height);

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
// The first row whose name begins word (case aside), or null.
const VncEncoding *vncMatchEncodingWord(const char *word);

// The slot of the state that the decoder of an encoding (number must be a row's) keeps
// for the session across rectangles, such as its zlib streams: null until the decoder
// makes it, private to the decoder's file, handed to the row's release step by
// vncCloseSession. The receiving thread makes it; a pooled row's decode steps use the parts
// of it that their order and lane give them.
void **vncEncodingState(VncSession *session, int32_t number);

struct VncSecurityChoice;

// A security type's step before its inner authentication: starting TLS, say. 1 on success;
// 0 after vncFailOpen.
using VncSecure = int (*)(VncSession *session, const VncConnectSettings *settings,
                          const VncSecurityType *type);
// An inner authentication, run on the connection as the secure step left it, up to but not
// including the SecurityResult. 1 on success; 0 after vncFailOpen.
using VncAuthenticate = int (*)(VncSession *session, const VncConnectSettings *settings);
// The step of a type that carries others as its subtypes (VeNCrypt), once the client has
// chosen it: it reads the server's subtypes and takes the row of one. The row, or null after
// vncFailOpen.
using VncCarry = const VncSecurityType *(*)(VncSession *session, const VncSecurityChoice *choice);

// What the choice and the handshake do differently for a security type: bits of its row's
// flags.
enum VncSecurityFlag : unsigned {
    // In the order used when no -security list is given, before the clear.
    kVncSecurityPreferred = 1u << 0,
    // TLS with the server's certificate checked (against the CA file or the known-hosts
    // file): the only kind a server whose certificate is trusted may be spoken to with.
    kVncSecurityChecksCertificate = 1u << 1,
};

// One security type this client speaks. The table of them (security.cpp) is the one source
// of what the -security words, the usage text, the choice from the server's lists (its
// types, VeNCrypt's subtypes, the list inside type 18) and the handshake know of security.
// A new type is one file with its steps and one row.
struct VncSecurityType {
    const char *word;              // -security word, lower case, matched whole (case aside)
    const char *name;              // how the status line names it: "X509Vnc"
    uint8_t number;                // the type the server lists for it: its own, or its carrier's
    uint32_t subtype;              // its number in a carrier's list of subtypes; 0: none lists it
    unsigned flags;                // VncSecurityFlag bits
    VncCarry carry;                // its carrier's step (VeNCrypt's); null: number is the type itself
    VncSecure secure;              // null: the type talks in the clear
    VncAuthenticate authenticate;  // null: no inner authentication (None)
};
extern const VncSecurityType kVncSecurityTypes[];
extern const int kVncSecurityTypeCount;

// The most rows a choice may name.
constexpr int kVncMostSecurityTypes = 16;

// The types a session may use. The settings' -security list gives them in its order; without
// one they are the preferred rows and then the clear, None or VNC authentication, whichever
// the server lists first; and without one for a server whose certificate is trusted (a
// known-hosts line, or -x509ca), only the rows that check a certificate.
struct VncSecurityChoice {
    const VncSecurityType *wanted[kVncMostSecurityTypes];  // the rows, most wanted first
    int count;                                             // rows in wanted
    bool clearAfter;    // the default order: after wanted, the clear in the server's order
    char refusal[512];  // the line of a server that offers none of them
};

// A list of security types or subtypes as the server sent it.
struct VncOffer {
    const uint8_t *numbers;  // count numbers, each size bytes, big-endian
    int count;               // numbers in the list
    int size;                // 1 for a list of types, 4 for VeNCrypt's subtypes
};
// The row that offer, a list of subtypes, gives choice: the most wanted row it has, else
// (the default order) the first in the clear. Null when it has none.
const VncSecurityType *vncChooseOffered(const VncSecurityChoice *choice, const VncOffer *offer);
// None or VNC authentication, whichever offer lists first: the rows that talk in the clear
// and are types of their own, by their subtype in a list of subtypes (numbers of 4 bytes),
// else by their number. Null when it lists neither.
const VncSecurityType *vncFirstInTheClear(const VncOffer *offer);

// Reads a list of security types: a U8 count, then the types into the work buffer. countText
// fails a count that does not come; listText a list cut short, or with null the list is
// taken as far as it came. An empty list is the server's refusal: the reason is kept when it
// came with it (vncKeepWaitingReason) and the open fails at once. 1 with offer set.
int vncReadSecurityTypes(VncSession *session, const char *countText, const char *listText, VncOffer *offer);

// The security phase of the handshake, after the version: the server's offer, the choice,
// the type's secure step and inner authentication, and the SecurityResult. 1 on success.
int vncNegotiateSecurity(VncSession *session, const VncConnectSettings *settings);
// Reads the U32 SecurityResult; a failure keeps the 3.8 reason that came with it. 1: go on.
int vncReadSecurityResult(VncSession *session);
// Keeps the reason text of a refusal (U32 length, then the text) in session->failureReason,
// cut to fit, when it is waiting already: a server sends it together with the refusal, and
// one that does not is not waited for. One longer than the work buffer is not kept. 1 when
// one was kept.
int vncKeepWaitingReason(VncSession *session);

// Fails the open as a certificate that is not trusted: "Certificate of HOST:PORT is not
// trusted: REASON.\n" (tls.cpp).
void vncRefuseCertificate(VncSession *session, const VncConnectSettings *settings, const char *reason);

// The known-hosts file (knownhosts.cpp): one line a server, "KEY SHA256-HEX". A file that is
// not regular or is larger than this is refused, unread.
constexpr long kVncKnownHostsMost = 1 << 20;

// The key of the server's line: "HOST:PORT", the host as typed. Made here alone.
std::string vncKnownHostKey(const VncConnectSettings *settings);

// What the known-hosts file says of a server's certificate.
enum VncKnownHost {
    kVncHostUnknown,     // no line for the key (or no file yet)
    kVncHostKnown,       // its line has this fingerprint (or, asked with none, it has a line)
    kVncHostChanged,     // its line has another one; *line is its number
    kVncHostUnreadable,  // the file exists but cannot be read, or is refused; error says why
};
// Looks key up in file: the line's fingerprint against fingerprint (null: any line counts).
VncKnownHost vncLookUpKnownHost(const char *file, const std::string &key, const char *fingerprint, int *line,
                                char *error, size_t errorSize);
// Adds the line of key (which the file must not have yet), writing the whole file anew
// through a temporary file and a rename: the file 0600, a folder it makes 0700. 1 on
// success; 0 with error.
int vncRememberHost(const char *file, const std::string &key, const char *fingerprint, char *error,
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
