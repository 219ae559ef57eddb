// What a decoder is and what it gets: the decoder's signature, a pooled encoding's two steps
// and the job they share, the steps for what a decoder keeps, and its state slot. For the
// encodings' files (each includes this, not the table) and the decode pool.
#pragma once

#include "core/internal.h"

#include <cstddef>
#include <cstdint>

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
// Readies what a decoder keeps for the next FramebufferUpdate, at its start: for state that
// carries over between the rectangles of one update only (Hextile's colours). Given the
// row's state, which the decoder has made.
using VncStartUpdate = void (*)(void *state);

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

// Makes job->data hold at least size bytes (what it held is lost). Null when memory runs
// out. The decode pool keeps the job's buffer from job to job (pool.cpp).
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

// The slot of the state that the decoder of an encoding (number must be a row's) keeps
// for the session across rectangles, such as its zlib streams: null until the decoder
// makes it, private to the decoder's file, handed to the row's startUpdate step at each
// update and to its release step by vncCloseSession. The receiving thread makes it; a pooled
// row's decode steps use the parts of it that their order and lane give them. Kept with the
// session (session.cpp), so that a decoder asks no file that names it.
void **vncEncodingState(VncSession *session, int32_t number);
