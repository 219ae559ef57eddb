// The encoding table: its rows (the method word, the number, the flags and the steps of
// decoder.h) and their lookups. For the table itself, the dispatch, the handshake (the method
// words), the decode pool, teardown, and the tests, fuzzers and bench that read the table;
// a decoder needs decoder.h only.
#pragma once

#include "encodings/decoder.h"

#include <cstdint>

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
    // Not an encoding of rectangles: the word asks for continuous updates and fences, which
    // SetEncodings then lists after the list's encodings (as live pace does), -313 and -312.
    kVncContinuousWord = 1u << 5,
    // A pseudo-encoding that ends its update where it stands (LastRect): what comes after it
    // is the next message, whatever the update's count said.
    kVncEndsUpdate = 1u << 6,
    // Its rectangles mean something only to a session that listed it, as servers send them
    // only then: another session takes them as an unknown encoding's, reading nothing more.
    kVncIfListed = 1u << 7,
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
// The row that a rectangle of the session with this number takes: vncFindEncoding's, or
// null for a kVncIfListed row that the session's SetEncodings did not name.
const VncEncoding *vncSessionEncoding(const VncSession *session, int32_t number);
// A method list's word after word, or null after the last: a comma ends a word, and a comma
// at the very end ends the list.
const char *vncNextMethodWord(const char *word);
// The encodings of the SetEncodings for a method list, in its order, into numbers (room for
// 255): the first 255 known words ("Unknown mode.\n" logged for each other one), then
// ExtendedDesktopSize when the session wants a size (-resize) and the list does not name it.
// Their rows are marked listed (vncSessionEncoding); the word continuous is no encoding, and
// sets *continuous (null: not asked). The count. Before the session is read.
int vncListEncodings(VncSession *session, const char *methodList, int32_t *numbers, bool *continuous);
// The first row whose name begins word (case aside), or null.
const VncEncoding *vncMatchEncodingWord(const char *word);
