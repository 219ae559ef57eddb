// The protocol's zlib streams (ZRLE's, each of Tight's four) and the reader over what one
// inflates: for the decoders of compressed encodings, and the tests and bench of the
// inflate path. A stream never ends; its dictionary carries over from rectangle to
// rectangle until it is reset.
#pragma once

#include "io/reader.h"

#include <cstddef>
#include <cstdint>

// One zlib stream, as inflate.cpp keeps it over the inflate backend: opaque outside it.
struct VncInflater;

// A new stream, ready for its zlib header. Null when memory runs out (nothing is logged).
VncInflater *vncMakeInflater();
// Starts a stream afresh: its next bytes are a new zlib header.
void vncResetInflater(VncInflater *inflater);
// Releases a stream; null is accepted.
void vncFreeInflater(VncInflater *inflater);

// How an inflater reader's input ended when it gave less than was asked of it
// (VncReader::ending).
enum VncInflateEnding : int {
    kVncInflateGoing,  // nothing went wrong: the rectangle's compressed bytes are used up
    kVncInflateCut,    // the connection ended or failed inside the rectangle's compressed bytes
    kVncInflateBad,    // the bytes are no zlib stream, or cannot be inflated
};

// A reader of what length compressed bytes of input inflate to through stream: it gives
// no more than they hold. Reads that the store cannot help inflate straight into the
// caller's buffer; with a null store every read does. Once it gives less than was asked,
// its ending says why (and when the input was cut, got holds what an exact read of the
// rectangle's bytes would have returned: the count taken, or -1).
VncReader vncInflaterReader(VncSession *session, VncInflater *stream, VncReader *input, uint32_t length,
                            uint8_t *store, size_t capacity);
