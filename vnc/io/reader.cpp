// The bounded pull reader over the wire, over memory and over a pull step, and the one loop
// that reads the session's receive buffer.
#include "io/reader.h"

#include "core/log.h"
#include "core/pixels.h"
#include "io/socket.h"

#include <algorithm>
#include <cstring>

VncReader vncWireReader(VncSession *session) {
    VncReader reader{};
    reader.source = kVncFromWire;
    reader.session = session;
    return reader;
}

VncReader vncMemoryReader(VncSession *session, const uint8_t *data, size_t size) {
    VncReader reader{};
    reader.source = kVncFromMemory;
    reader.session = session;
    reader.next = data;
    reader.end = data + size;
    return reader;
}

// A receive may wait for the server, which may wait for the answers to its fences that live
// pace keeps for the next send (and times the link by them): they go first. 0 when their send
// failed: that is the failure logged, and the read that fails with it logs nothing more.
static int sendAnswersFirst(VncSession *session) {
    VncInternals *in = session->internals;
    if (in->pace.answerLength == 0 || vncSendAnswers(session))
        return 1;
    in->pace.answersFailed = 1;
    return 0;
}

// When nothing is buffered, one receive into the receive buffer (which the session must
// have). > 0: the bytes now buffered; 0: the peer closed; < 0: the receive failed.
static int fillBuffer(VncSession *session) {
    VncInternals *in = session->internals;
    int buffered = vncBufferedBytes(session);
    if (buffered > 0)
        return buffered;
    if (!sendAnswersFirst(session))
        return -1;
    in->receiveStart = in->receiveEnd = 0;
    long got = vncTransportReceive(session, in->receiveBuffer, kVncReceiveBufferSize);
    if (got > 0)
        in->receiveEnd = int(got);
    return int(got);
}

// The wire: what the receive buffer holds is copied out by vncCopyBytes (a long read is
// mostly one copy); an empty buffer is filled by one receive, or for a rest at least the
// buffer's size (or a record without a buffer) the receive goes straight into place.
// Results as vncRead's.
static int readWire(VncSession *session, uint8_t *to, int count) {
    VncInternals *in = session->internals;
    int done = 0;
    while (done < count) {
        int buffered = in->receiveBuffer != nullptr ? vncBufferedBytes(session) : 0;
        if (buffered > 0) {
            int n = std::min(buffered, count - done);
            vncCopyBytes(to + done, vncBufferedData(session), n);
            vncConsume(session, n);
            done += n;
            continue;
        }
        int rest = count - done;
        int got;
        if (in->receiveBuffer == nullptr || rest >= kVncReceiveBufferSize) {
            if (!sendAnswersFirst(session))
                return -1;
            in->receiveStart = in->receiveEnd = 0;
            got = int(vncTransportReceive(session, to + done, size_t(rest)));
            if (got > 0)
                done += got;
        } else {
            got = fillBuffer(session);
        }
        if (got < 0)
            return got;
        if (got == 0)
            break;
    }
    return done;
}

int vncReaderFill(VncReader *reader) {
    int available = vncReaderAvailable(reader);
    if (available > 0)
        return available;
    switch (reader->source) {
    case kVncFromWire:
        return fillBuffer(reader->session);
    case kVncFromMemory:
        return 0;
    default: {
        long produced = reader->pull(reader, reader->store, reader->capacity);
        reader->next = reader->store;
        reader->end = reader->store + std::max(produced, 0L);
        return int(produced);
    }
    }
}

int vncReaderEnsure(VncReader *reader, size_t count) {
    size_t available = size_t(vncReaderAvailable(reader));
    if (reader->source != kVncFromPull || available >= count || reader->ended)
        return int(available);
    memmove(reader->store, reader->next, available);
    reader->next = reader->store;
    reader->end = reader->store + available;
    long produced = reader->pull(reader, reader->store + available, reader->capacity - available);
    if (produced > 0)
        reader->end += produced;
    return int(reader->end - reader->next);
}

int vncRead(VncReader *reader, void *buffer, int count) {
    auto *to = static_cast<uint8_t *>(buffer);
    if (reader->source == kVncFromWire)
        return readWire(reader->session, to, count);
    int done = 0;
    while (done < count) {
        int available = int(reader->end - reader->next);
        if (available > 0) {
            int n = std::min(available, count - done);
            memcpy(to + done, reader->next, size_t(n));
            reader->next += n;
            done += n;
            continue;
        }
        if (reader->source == kVncFromMemory)
            break;
        // A pull reader: a rest the store cannot hold goes straight into place.
        size_t rest = size_t(count - done);
        long produced =
            rest >= reader->capacity ? reader->pull(reader, to + done, rest) : vncReaderFill(reader);
        if (produced < 0)
            return int(produced);
        if (produced == 0)
            break;
        if (rest >= reader->capacity)
            done += int(produced);
    }
    return done;
}

int vncReadOrLog(VncReader *reader, void *buffer, int count, const char *format) {
    int got = vncRead(reader, buffer, count);
    if (got == count)
        return 1;
    vncLogSessionError(reader->session, format, got, count);
    return 0;
}

size_t vncReaderDrain(VncReader *reader, size_t most) {
    size_t dropped = size_t(vncReaderAvailable(reader));
    reader->next = reader->end;
    if (reader->source != kVncFromPull)
        return std::min(dropped, most + 1);
    uint8_t sink[64];
    uint8_t *out = reader->store != nullptr ? reader->store : sink;
    size_t room = reader->store != nullptr ? reader->capacity : sizeof sink;
    while (dropped <= most) {
        long produced = reader->pull(reader, out, room);
        if (produced <= 0)
            break;
        dropped += size_t(produced);
    }
    reader->next = reader->end = reader->store;
    return std::min(dropped, most + 1);
}

int vncReceive(VncSession *session, void *buffer, int count) {
    return readWire(session, static_cast<uint8_t *>(buffer), count);
}

int vncReceiveOrFail(VncSession *session, void *buffer, int count, const char *format) {
    int got = vncReceive(session, buffer, count);
    if (got == count)
        return 1;
    vncFailOpen(session, kVncFailConnection, format, got, count);
    vncWriteStreamEnd(session);
    return 0;
}
