// The bounded pull reader that every server byte after the handshake is read through, and
// the session's receive buffer under it: a reader over the wire (that buffer, filled from
// the transport as it empties), over bytes in memory, or over what a pull step makes from
// another reader (an inflater's, inflate.h). A reader gives no more than its source holds
// for the rectangle: memory ends with its bytes, a pull step with what the rectangle's
// bytes make. Each reader belongs to the thread that reads it. For the dispatch, the
// decoders, the handshake's reads and the tests of the byte path.
#pragma once

#include "io/socket.h"

#include <cstddef>
#include <cstdint>

// Where a reader's bytes come from.
enum VncReaderSource : int {
    kVncFromWire,    // the session's receive buffer, filled from its transport as it empties
    kVncFromMemory,  // bytes in memory; nothing comes after them
    kVncFromPull,    // made by the reader's pull step (an inflater's) from the bytes of an input reader
};

struct VncInflater;
struct VncReader;

// A pull step: makes up to want bytes into out. Fewer than want mean that nothing more
// comes (it sets ended); < 0 that its input went wrong, now or before.
using VncPull = long (*)(VncReader *reader, uint8_t *out, size_t want);

struct VncReader {
    int source;           // VncReaderSource
    VncSession *session;  // the session whose wire is read and whose failures are logged
    const uint8_t *next;  // memory and pull: the first unread byte
    const uint8_t *end;   // memory and pull: after the last byte readable without more work
    VncPull pull;         // pull: the step that makes more bytes
    uint8_t *store;       // pull: holds bytes made until they are read; null: none
    size_t capacity;      // pull: bytes of store (4 more follow it, for parsers that over-read)
    int ended;            // pull: 1 once nothing more comes out
    VncInflater *stream;  // inflater: the zlib stream
    VncReader *input;     // inflater: the reader its compressed bytes come from
    uint32_t length;      // inflater: the rectangle's compressed bytes, all told
    uint32_t taken;       // inflater: of them handed to the stream so far
    int ending;           // inflater: a VncInflateEnding (inflate.h)
    int got;              // inflater, once cut: what an exact read of the rectangle's bytes returned
};

// The session's wire.
VncReader vncWireReader(VncSession *session);
// size bytes at data; the caller keeps them for as long as the reader is read.
VncReader vncMemoryReader(VncSession *session, const uint8_t *data, size_t size);

// Bytes readable now, without a receive or a pull, and where they are.
inline int vncReaderAvailable(const VncReader *reader) {
    if (reader->source == kVncFromWire)
        return reader->session->internals->receiveBuffer != nullptr ? vncBufferedBytes(reader->session) : 0;
    return int(reader->end - reader->next);
}
inline const uint8_t *vncReaderData(const VncReader *reader) {
    return reader->source == kVncFromWire ? vncBufferedData(reader->session) : reader->next;
}
// Marks count of the available bytes read.
inline void vncReaderSkip(VncReader *reader, int count) {
    if (reader->source == kVncFromWire)
        vncConsume(reader->session, count);
    else
        reader->next += count;
}

// When nothing is available, gets more: one receive into the receive buffer (which the
// session must have), or one pull into the store. > 0: the bytes now available; 0:
// nothing more comes; < 0: the receive failed, or the pull step's input went wrong (an
// inflater's ending says how).
int vncReaderFill(VncReader *reader);

// Memory and pull readers: makes at least count bytes available in one piece, or all
// that is left when fewer are (a pull reader moves what it holds to the start of its store,
// so count must not pass its capacity). Returns the bytes available. The wire's window is
// what its receive buffer holds: it returns that.
int vncReaderEnsure(VncReader *reader, size_t count);

// Reads exactly count bytes, with vncReadExact's results: count, what came before the
// source ended, or a negative value after a failed receive (or a failed pull).
int vncRead(VncReader *reader, void *buffer, int count);

// vncRead that logs a short read itself: when fewer than count bytes come it logs format
// with two ints, the count read and count (a format may use either, both or neither), and
// returns 0. 1 when all came.
int vncReadOrLog(VncReader *reader, void *buffer, int count, const char *format);

// Memory and pull readers: reads and drops the rest. Returns the bytes dropped, or most + 1
// as soon as they are more than most (a pull reader stops there: the rest is a bomb, not a
// flush).
size_t vncReaderDrain(VncReader *reader, size_t most);

// vncRead of the session's wire, for the handshake: count bytes of server data through the
// receive buffer. Reads larger than the buffer go straight into buffer once the buffered
// bytes are used. Only the thread that reads the session.
int vncReceive(VncSession *session, void *buffer, int count);

// vncReceive for the open: when fewer than count bytes arrive it fails the open as a
// connection failure with format (given the count read and count, as vncReadOrLog's) and
// returns 0. 1 when all arrived.
int vncReceiveOrFail(VncSession *session, void *buffer, int count, const char *format);
