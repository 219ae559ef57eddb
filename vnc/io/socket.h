// The transport that every byte to and from the server goes through (the plain socket
// here, TLS over it in security/tls.cpp; nothing above it knows which one a session uses),
// sends, and the session's receive buffer as the transport fills it. For the byte path
// (io/), the secure layer that installs a transport, the steps that send (core/,
// security/), and the tests of the byte path.
#pragma once

#include "core/internal.h"

#include <cstddef>
#include <cstdint>

// Size of the session's receive buffer: server data is read through it, so a busy
// stream costs one recv per many kilobytes instead of one per field.
constexpr int kVncReceiveBufferSize = 64 * 1024;

// The layer that every byte to and from the server goes through: the plain socket, or a
// secure channel (TLS) over it. Only the thread that reads the session calls it.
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

// One receive of at most count bytes through the session's transport, with its results;
// one that ends the stream (0 or < 0) is remembered for the link's state. The reader's
// step (io/reader.cpp): everything else reads through a reader.
long vncTransportReceive(VncSession *session, void *buffer, size_t count);

// One send of the whole message through the session's transport; a reset connection
// fails instead of raising SIGPIPE. Returns the count sent, or a negative value.
int vncSend(VncSession *session, const void *data, int length);

// One vncSend of a whole handshake message; a short or failed one fails the open as a
// connection failure with text and returns 0.
int vncSendOrFail(VncSession *session, const void *data, int length, const char *text);

// vncWaitReadable for live pace: also wakes when the wake descriptor was written (the viewer
// queued input or told a view), and then empties it. timeout in microseconds, negative: none.
// > 0: readable; 0: time ran out, or woken; < 0: the wait failed. Receiving thread only.
int vncWaitWoken(VncSession *session, int timeout);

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
