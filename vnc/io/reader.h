// The bounded pull reader that a decoder takes its rectangle's bytes from, handed to it by
// the dispatch: over the session's receive buffer (the wire), over bytes in memory, or over
// what a zlib stream inflates from another reader. A reader gives no more than its source
// holds for the rectangle: memory ends with its bytes, an inflater with what the
// rectangle's compressed bytes inflate to. Each reader belongs to the thread that reads it.
#pragma once

#include "core/internal.h"

#include <cstddef>
#include <cstdint>

// Where a reader's bytes come from.
enum VncReaderSource : int {
    kVncFromWire,      // the session's receive buffer, filled from its socket as it empties
    kVncFromMemory,    // bytes in memory; nothing comes after them
    kVncFromInflater,  // inflated through a zlib stream from the bytes of an input reader
};

// How an inflater's input ended when it gave less than was asked of it.
enum VncInflateEnding : int {
    kVncInflateGoing,  // nothing went wrong: the rectangle's compressed bytes are used up
    kVncInflateCut,    // the connection ended or failed inside the rectangle's compressed bytes
    kVncInflateBad,    // the bytes are no zlib stream, or cannot be inflated
};

struct VncReader {
    int source;           // VncReaderSource
    VncSession *session;  // the session whose wire is read and whose failures are logged
    const uint8_t *next;  // memory and inflater: the first unread byte
    const uint8_t *end;   // memory and inflater: after the last byte readable without more work
    VncInflater *stream;  // inflater: the zlib stream
    VncReader *input;     // inflater: the reader its compressed bytes come from
    uint32_t length;      // inflater: the rectangle's compressed bytes, all told
    uint32_t taken;       // inflater: of them handed to the stream so far
    uint8_t *store;       // inflater: holds inflated bytes until they are read; null: none
    size_t capacity;      // inflater: bytes of store (4 more follow it, for parsers that over-read)
    int ended;            // inflater: 1 once nothing more comes out
    int ending;           // inflater: a VncInflateEnding
    int got;              // inflater, once cut: what an exact read of the rectangle's bytes returned
};

// The session's wire.
VncReader vncWireReader(VncSession *session);
// size bytes at data; the caller keeps them for as long as the reader is read.
VncReader vncMemoryReader(VncSession *session, const uint8_t *data, size_t size);
// What length compressed bytes of input inflate to through stream. Reads that the store
// cannot help inflate straight into the caller's buffer; with a null store every read does.
VncReader vncInflaterReader(VncSession *session, VncInflater *stream, VncReader *input, uint32_t length,
                            uint8_t *store, size_t capacity);

// Bytes readable now, without a receive or an inflate, and where they are.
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
// session must have), or one inflate into the store. > 0: the bytes now available; 0:
// nothing more comes; < 0: the receive failed, or the inflater's input went wrong (its
// ending says how).
int vncReaderFill(VncReader *reader);

// Memory and inflater readers: makes at least count bytes available in one piece, or all
// that is left when fewer are (an inflater moves what it holds to the start of its store,
// so count must not pass its capacity). Returns the bytes available. The wire's window is
// what its receive buffer holds: it returns that.
int vncReaderEnsure(VncReader *reader, size_t count);

// Reads exactly count bytes, with vncReadExact's results: count, what came before the
// source ended, or a negative value after a failed receive (or a failed inflate).
int vncRead(VncReader *reader, void *buffer, int count);

// vncRead that logs a short read itself: when fewer than count bytes come it logs format
// with two ints, the count read and count, and returns 0. 1 when all came.
int vncReadOrLog(VncReader *reader, void *buffer, int count, const char *format);

// Memory and inflater readers: reads and drops the rest. Returns the bytes dropped, or
// most + 1 as soon as they are more than most (an inflater stops there: the rest is a
// bomb, not a flush).
size_t vncReaderDrain(VncReader *reader, size_t most);
