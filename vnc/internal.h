// Library-internal declarations: the private session state, the session builder, the
// transport, the buffered reader, the inflate interface, sends, the commit step, surface
// creation, the encoding table with its decoders' state slots, the security table with its
// steps, and byte getters.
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
    uint8_t *scratchPixels;          // pixel store behind scratch, kept across sizes
    size_t scratchCapacity;          // bytes of scratchPixels surfaces may use; spare ones follow
    int scratchUndefined;            // 1 from a remade scratch surface until a decoder writes it all
    uint32_t hextileBackground;      // Hextile colours, carried across the rectangles of one update
    uint32_t hextileForeground;
    int compactPixelBytes;  // ZRLE CPIXEL and Tight TPIXEL size: 3 at depth 24, 4 at 32
    uint8_t *dataBuffer;    // a rectangle's data: ZRLE's inflated tiles, Tight's JPEG images
    size_t dataCapacity;    // bytes in dataBuffer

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
// carries over from rectangle to rectangle until it is reset.
struct VncInflater;

// A new stream, ready for its zlib header. Null when memory runs out (nothing is logged).
VncInflater *vncMakeInflater();
// Starts a stream afresh: its next bytes are a new zlib header.
void vncResetInflater(VncInflater *inflater);
// Releases a stream; null is accepted.
void vncFreeInflater(VncInflater *inflater);

// One rectangle's compressed bytes as they arrive: length of them in all, taken of them
// already handed to the stream.
struct VncCompressedInput {
    VncInflater *stream;
    uint32_t length;
    uint32_t taken;
};

// Inflates input into out, up to want bytes, taking compressed bytes from the receive
// buffer as the stream asks for them (never more than the rectangle's). The stream's
// 2-byte zlib header is checked and the deflate data after it inflated. *produced receives
// the count written. 1: want bytes written, or fewer once the input is used up and the
// stream holds nothing more. 0: the connection ended or failed first; *got is then what an
// exact read of the rectangle's bytes would have returned (the count taken, or -1). -1: the
// data is not a zlib stream, or cannot be inflated.
int vncInflate(VncSession *session, VncCompressedInput *input, uint8_t *out, size_t want, size_t *produced,
               int *got);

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

// Pixels the scratch store has past the end of any scratch surface, so that a decoder may
// store a few pixels at once beyond its last one.
constexpr int kScratchSparePixels = 8;

// The scratch surface for a rectangle of width x height, on the session's reusable pixel
// store (not cleared: its pixels are undefined until a decoder writes them). The caller
// frees the previous scratch surface first. Null under the same size rules as
// vncCreateSurface, or when memory runs out.
SDL_Surface *vncCreateScratch(VncSession *session, int width, int height);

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

// Commit step: blits the scratch surface into the framebuffer at rect (clipped) and
// widens the update rectangle. vncCommitRect takes the mutex; vncCommitLocked expects
// it held.
void vncCommitRect(VncSession *session, const SDL_Rect *rect);
void vncCommitLocked(VncSession *session, const SDL_Rect *rect);

// A decoder: given a rectangle (bounded by the framebuffer unless its row says it carries
// a size) and, unless it carries a size, a scratch surface of exactly its size, it reads
// exactly its data and returns 1 after its commit (a pseudo-encoding makes none) or 0
// after logging its failure.
using VncDecoder = int (*)(VncSession *session, const SDL_Rect *rect);
// Frees what a decoder keeps for a session (see vncEncodingState), all of it or what of
// it was made.
using VncRelease = void (*)(void *state);

// What the handshake and the dispatch do differently for an encoding: bits of its row's
// flags.
enum VncEncodingFlag : unsigned {
    // Its rectangle carries a size, not an area of the framebuffer (DesktopSize): it is
    // neither bounded by the framebuffer nor given a scratch surface.
    kVncSizeOnly = 1u << 0,
    // Its compact pixels depend on the depth (servers disagree on their size at depth 32,
    // all agree on 3 bytes at 24), so a method list that names it asks for depth 24.
    kVncCompactPixels = 1u << 1,
    // Its data is parsed with the size the header gives, through streams kept across
    // rectangles, so a rectangle larger than the framebuffer is refused, not rewritten.
    kVncExactSize = 1u << 2,
};

// One encoding this client knows. The table of them (encodings.cpp) is the one source of
// what the method words of the handshake, the dispatch of rectangles, teardown, the
// fuzzers' method list and the bench's stream kinds know of encodings.
struct VncEncoding {
    const char *name;    // method word, lower case; a word counts when it begins with it, case aside
    int32_t number;      // encoding number, as SetEncodings and rectangle headers carry it
    unsigned flags;      // VncEncodingFlag bits
    VncDecoder decode;   // reads the rectangle's data; null: nothing follows its header
    VncRelease release;  // frees the state its decoder keeps for a session; null: it keeps none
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
// vncCloseSession. Only the thread that reads the session.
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

// A pixel value as it came on the wire, used unchanged as a surface pixel: its four bytes
// lie in the surface's memory as they came (red, green, blue, unused), and the surfaces'
// masks say where those bytes are in a word of this host.
inline uint32_t getPixel(const uint8_t *p) {
    uint32_t pixel;
    memcpy(&pixel, p, 4);
    return pixel;
}
