// Server message dispatch: one message per call, read through the wire's reader;
// FramebufferUpdate rectangle framing and bounding, the scratch surface, and the reader and
// target handed to each decoder, whose result it commits.
#include "core/commit.h"
#include "core/internal.h"
#include "core/log.h"
#include "core/pace.h"
#include "core/pixels.h"
#include "core/pool.h"
#include "core/resize.h"
#include "encodings/encodings.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "rfbproto.h"

#include <algorithm>
#include <cstring>

// A scratch surface of exactly the rectangle's size, kept while the size repeats. A kept
// surface keeps its state: it stays undefined until a decoder has written it, also when
// rectangles that write nothing (unknown encodings, pseudo-encodings) reuse it between.
static int prepareScratch(VncSession *session, int width, int height) {
    VncInternals *in = session->internals;
    if (session->scratch != nullptr && session->scratch->w == width && session->scratch->h == height)
        return 1;
    if (session->scratch != nullptr) {
        SDL_FreeSurface(session->scratch);
        session->scratch = nullptr;
    }
    in->scratchUndefined = 1;
    session->scratch = vncCreateSurfaceOn(session, &in->scratchStore, width, height);
    if (session->scratch == nullptr) {
        vncLogSessionError(session, "Error creating scratchbuffer.\n");
        return 0;
    }
    return 1;
}

// Bounds a rectangle's origin and size by the framebuffer; the commit clips whatever still
// reaches past its edges. A width or height above the framebuffer's is rewritten to 1 and
// the data is then read for that size: such a rectangle covers nothing that exists, and
// keeping the rewrite bounds the scratch surface by the framebuffer whatever a header
// says. An empty rectangle carries no pixels (a server hides its cursor with a 0 x 0
// one): it keeps its size, so nothing is read that the server did not send.
static SDL_Rect boundRect(const VncSession *session, uint16_t x, uint16_t y, uint16_t width,
                          uint16_t height) {
    if (x > session->fbWidth)
        x = 0;
    if (y > session->fbHeight)
        y = 0;
    if (width > session->fbWidth)
        width = 1;
    if (height > session->fbHeight)
        height = 1;
    return SDL_Rect{int16_t(x), int16_t(y), width, height};
}

// The decoder of a rectangle that the receiving thread decodes itself, on the wire and the
// scratch surface, and its commit.
static int decodeHere(VncSession *session, const VncEncoding *encoding, VncReader *wire,
                      const SDL_Rect *rect) {
    if (!encoding->decode(session, wire, rect, session->scratch))
        return 0;
    if (!(encoding->flags & kVncNoCommit))
        vncCommitRect(session, session->scratch, rect, kVncCopyAsIs);
    // A decoder writes all of its surface: only what it wrote in full is committed.
    session->internals->scratchUndefined = 0;
    return 1;
}

// One rectangle; *ended is set by one that ends its update before its count.
static int handleRectangle(VncSession *session, VncReader *wire, bool *ended) {
    uint8_t header[kRectHeaderSize];
    if (!vncReadOrLog(wire, header, kRectHeaderSize,
                      "Read error on server rectangle. Got %i instead of %i.result,\n"))
        return 0;
    uint16_t x = getU16(header), y = getU16(header + 2);
    uint16_t width = getU16(header + 4), height = getU16(header + 6);
    // The encoding is looked at before the bounding: a rectangle that carries a size
    // (DesktopSize: the framebuffer's new size) is no area of the old framebuffer, so it is
    // neither bounded by it nor given a scratch surface.
    const VncEncoding *encoding = vncSessionEncoding(session, getS32(header + 8));
    unsigned flags = encoding != nullptr ? encoding->flags : 0;
    // Nothing follows it in its update: the count (65535 as a rule) was no count.
    if (flags & kVncEndsUpdate) {
        *ended = true;
        return 1;
    }
    // What the decode pool still holds comes first where this rectangle has a decoder of its
    // own: it may read the framebuffer, resize it, cover what the pool's jobs cover or change
    // the cursor, none of which may happen after a job before it that fails.
    if (encoding != nullptr && encoding->decode != nullptr && !vncPoolFinish(session))
        return 0;
    if (flags & kVncSizeOnly) {
        SDL_Rect size = {int16_t(x), int16_t(y), width, height};
        return encoding->decode == nullptr || encoding->decode(session, wire, &size, nullptr);
    }
    // Data parsed with the size the header gives (through a zlib stream that runs on
    // through every rectangle) cannot follow a rewritten size, so a size that cannot be is
    // refused.
    if ((flags & kVncExactSize) && (width > session->fbWidth || height > session->fbHeight)) {
        vncLogSessionError(session, "Rectangle larger than the framebuffer.\n");
        return 0;
    }
    SDL_Rect rect = boundRect(session, x, y, width, height);
    // A pooled rectangle is decoded on a surface of its lane, not on the scratch surface.
    if (encoding != nullptr && encoding->readJob != nullptr)
        return vncPoolRectangle(session, encoding, wire, &rect);
    if (!prepareScratch(session, rect.w, rect.h))
        return 0;
    // Unknown encodings, and pseudo-encodings without data, carry nothing this client reads.
    if (encoding == nullptr || encoding->decode == nullptr)
        return 1;
    return decodeHere(session, encoding, wire, &rect);
}

// What a decoder carries over between the rectangles of one update only starts afresh, by
// each row's own step.
static void startUpdate(VncSession *session) {
    void **state = session->internals->encodingState;
    for (int i = 0; i < kVncEncodingCount; i++)
        if (kVncEncodings[i].startUpdate != nullptr && state[i] != nullptr)
            kVncEncodings[i].startUpdate(state[i]);
}

static int handleFramebufferUpdate(VncSession *session, VncReader *wire) {
    uint8_t header[kUpdateHeaderSize];
    if (!vncReadOrLog(wire, header, kUpdateHeaderSize,
                      "Read error on server update. Got %i instead of %i.\n"))
        return 0;
    startUpdate(session);
    int count = getU16(header + 1);
    bool ended = false;
    for (int i = 0; i < count && !ended; i++)
        if (!handleRectangle(session, wire, &ended))
            return 0;
    // The decode pool's workers may still be decoding: their jobs are committed in wire
    // order while the next messages are read. What no worker took is decoded here, before
    // the thread waits for the server again.
    vncPoolLeaveNothing(session);
    session->internals->framebufferUpdates++;
    vncPoolEndUpdate(session);
    vncDesktopAfterUpdate(session);
    return 1;
}

// ServerFence: padding, flags, payload length, payload. A request is answered with the flags
// this client honours and the same payload; one that asks for BlockBefore only once every
// rectangle before it is committed, the decode pool's too. Messages are handled one at a
// time, in order, and live pace sends an answer to BlockAfter or SyncNext before any message
// after it but another fence is handled (vncAnswersMayWait), so those hold. An answer (no
// Request) is to a fence of this client's, which sends none: it is dropped.
static int handleFence(VncSession *session, VncReader *wire) {
    uint8_t header[kFenceHeaderSize];
    if (!vncReadOrLog(wire, header, kFenceHeaderSize, "Read error on server fence. Got %i instead of %i.\n"))
        return 0;
    uint32_t flags = getU32(header + 3);
    int length = header[7];
    if (length > kFenceMostPayload) {
        vncLogSessionError(session, "Server fence of %i bytes; at most %i are allowed.\n", length,
                           kFenceMostPayload);
        return 0;
    }
    uint8_t answer[1 + kFenceHeaderSize + kFenceMostPayload] = {kMsgClientFence};
    if (!vncReadOrLog(wire, answer + 1 + kFenceHeaderSize, length,
                      "Read error on server fence. Got %i instead of %i.\n"))
        return 0;
    if (!(flags & kFenceRequest))
        return 1;
    if ((flags & kFenceBlockBefore) && !vncPoolFinish(session))
        return 0;
    putU32(answer + 4, flags & kFenceKnown);
    answer[8] = uint8_t(length);
    const int size = 1 + kFenceHeaderSize + length;
    // Live pace sends its answers with what goes out next, which is before the thread waits
    // for the server: a server sends several at once, and each send costs. Frame pace sends
    // each at once.
    VncInternals *in = session->internals;
    if (in->pace.answerLength + size > kVncAnswerBytes && !vncSendAnswers(session))
        return 0;
    memcpy(in->pace.answers + in->pace.answerLength, answer, size_t(size));
    in->pace.answerLength += size;
    return in->pace.live || vncSendAnswers(session);
}

int vncAnswersMayWait(const VncSession *session) {
    const VncInternals *in = session->internals;
    // Each answer: type, padding 3, flags U32, length U8, payload.
    for (int at = 0; at + 1 + kFenceHeaderSize <= in->pace.answerLength;
         at += 1 + kFenceHeaderSize + in->pace.answers[at + 8])
        if (getU32(in->pace.answers + at + 4) & (kFenceBlockAfter | kFenceSyncNext))
            return 0;
    return 1;
}

int vncSendAnswers(VncSession *session) {
    VncInternals *in = session->internals;
    const int length = in->pace.answerLength;
    in->pace.answerLength = 0;
    if (length == 0 || vncSend(session, in->pace.answers, length) == length)
        return 1;
    vncLogSessionError(session, "vncClientThread: Write error on fence.\n");
    return 0;
}

static int handleColourMap(VncSession *session, VncReader *wire) {
    // The client asks for true colour, so the entries are read and dropped.
    uint8_t header[kColourMapHeaderSize];
    if (!vncReadOrLog(wire, header, kColourMapHeaderSize,
                      "Read error on server colormap. Got %i instead of %i.\n"))
        return 0;
    int count = getU16(header + 3);
    for (int i = 0; i < count; i++)
        if (!vncReadOrLog(wire, session->workBuffer, kColourMapEntrySize,
                          "Read error on server colormap color. Got %i instead of %i.\n"))
            return 0;
    return 1;
}

static int handleCutText(VncSession *session, VncReader *wire) {
    uint8_t header[kCutTextHeaderSize];
    if (!vncReadOrLog(wire, header, kCutTextHeaderSize, "Read error on server text. Got %i instead of %i.\n"))
        return 0;
    // The text is not used; a stream that ends inside it is left to the next read.
    uint32_t remaining = getU32(header + 3);
    while (remaining > 0) {
        int piece = int(std::min<uint32_t>(remaining, kWorkBufferSize));
        int got = vncRead(wire, session->workBuffer, piece);
        if (got <= 0)
            break;
        remaining -= uint32_t(got);
    }
    return 1;
}

static int handleMessage(VncSession *session) {
    VncReader wire = vncWireReader(session);
    uint8_t type;
    if (vncRead(&wire, &type, 1) != 1)
        return 0;
    switch (type) {
    case kMsgFramebufferUpdate:
        return handleFramebufferUpdate(session, &wire);
    case kMsgSetColourMapEntries:
        return handleColourMap(session, &wire);
    case kMsgBell:
        return 1;
    case kMsgServerCutText:
        return handleCutText(session, &wire);
    // Only a session that listed continuous updates and fences takes these; for any other
    // they stay unknown, as they were.
    case kMsgEndOfContinuousUpdates:
        if (!session->internals->pace.continuousListed)
            break;
        session->internals->pace.continuous = kVncContinuousOff;
        return 1;
    case kMsgServerFence:
        if (!session->internals->pace.continuousListed)
            break;
        return handleFence(session, &wire);
    default:
        break;
    }
    vncLogSessionError(session, "Unknown message error: message=%u\n", unsigned(type));
    return 0;
}

int vncProcessMessage(VncSession *session) {
    // A failure ends the stream where it is found in wire order: the jobs of the decode
    // pool before it are done first, and the first failure among them is the one logged.
    if (!handleMessage(session) || vncPoolFailed(session)) {
        vncPoolFinish(session);
        return 0;
    }
    return 1;
}
