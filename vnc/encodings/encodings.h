// The encoding table and what its rows hold: the decoder's signature, the pooled steps and
// the job they share, the flags, and each row's state slot. For the encodings' own files,
// the dispatch, the handshake (the method words), the decode pool, teardown, and the tests,
// fuzzers and bench that read the table.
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
    // A pseudo-encoding: it says what the client takes (a cursor image, a new size, a level
    // for the server's encoders) rather than how pixels are encoded; the usage text lists
    // them apart (vncMethodWords).
    kVncPseudo = 1u << 4,
};

// One encoding this client knows. The table of them (encodings.cpp) is the one source of
// what the method words of the handshake, the dispatch of rectangles, teardown, the
// fuzzers' method list and the bench's stream kinds know of encodings.
struct VncEncoding {
    const char *name;            // method word, lower case; a word counts when it begins with it, case aside
    int32_t number;              // encoding number, as SetEncodings and rectangle headers carry it
    unsigned flags;              // VncEncodingFlag bits
    VncDecoder decode;           // reads and decodes the rectangle's data; null: none, or the pooled steps
    VncRelease release;          // frees the state its decoder keeps for a session; null: it keeps none
    VncJobReader readJob;        // pooled: reads the rectangle's data off the wire; null: not pooled
    VncJobDecoder decodeJob;     // pooled: decodes what the read step kept
    VncStartUpdate startUpdate;  // at each FramebufferUpdate, given the state once made; null: nothing to do
};
extern const VncEncoding kVncEncodings[];
extern const int kVncEncodingCount;

// The row of an encoding number, or null for one this client does not know.
const VncEncoding *vncFindEncoding(int32_t number);
// The first row whose name begins word (case aside), or null.
const VncEncoding *vncMatchEncodingWord(const char *word);

// The slot of the state that the decoder of an encoding (number must be a row's) keeps
// for the session across rectangles, such as its zlib streams: null until the decoder
// makes it, private to the decoder's file, handed to the row's startUpdate step at each
// update and to its release step by vncCloseSession. The receiving thread makes it; a pooled
// row's decode steps use the parts of it that their order and lane give them. Kept with the
// session (session.cpp), so that a decoder asks no file that names it.
void **vncEncodingState(VncSession *session, int32_t number);
