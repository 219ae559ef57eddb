// The bounded pull reader over the wire, over memory and over inflated data.
#include "io/reader.h"

#include "core/pixels.h"
#include "io/inflate.h"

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

VncReader vncInflaterReader(VncSession *session, VncInflater *stream, VncReader *input, uint32_t length,
                            uint8_t *store, size_t capacity) {
    VncReader reader{};
    reader.source = kVncFromInflater;
    reader.session = session;
    reader.next = reader.end = store;
    reader.stream = stream;
    reader.input = input;
    reader.length = length;
    reader.store = store;
    reader.capacity = store != nullptr ? capacity : 0;
    return reader;
}

// One inflate of up to want bytes into out. Fewer than want mean that nothing more comes.
// < 0 once the input went wrong (now or before), with its ending.
static long inflateInto(VncReader *reader, uint8_t *out, size_t want) {
    if (reader->ending != kVncInflateGoing)
        return -1;
    if (reader->ended || want == 0)
        return 0;
    size_t produced = 0;
    if (!vncInflate(reader, out, want, &produced))
        return -1;
    if (produced < want)
        reader->ended = 1;
    return long(produced);
}

int vncReaderFill(VncReader *reader) {
    int available = vncReaderAvailable(reader);
    if (available > 0)
        return available;
    switch (reader->source) {
    case kVncFromWire:
        return vncFillBuffer(reader->session);
    case kVncFromMemory:
        return 0;
    default: {
        long produced = inflateInto(reader, reader->store, reader->capacity);
        reader->next = reader->store;
        reader->end = reader->store + std::max(produced, 0L);
        return int(produced);
    }
    }
}

int vncReaderEnsure(VncReader *reader, size_t count) {
    size_t available = size_t(vncReaderAvailable(reader));
    if (reader->source != kVncFromInflater || available >= count || reader->ended)
        return int(available);
    memmove(reader->store, reader->next, available);
    reader->next = reader->store;
    reader->end = reader->store + available;
    long produced = inflateInto(reader, reader->store + available, reader->capacity - available);
    if (produced > 0)
        reader->end += produced;
    return int(reader->end - reader->next);
}

// The wire: what the receive buffer holds is copied out by vncCopyBytes (a long read is
// mostly one copy), and an empty buffer is filled by vncReceive, straight into place for a
// rest at least the buffer's size, otherwise into the buffer (one byte taken here): the
// same receives as vncReceive of the whole count.
static int readWire(VncReader *reader, uint8_t *to, int count) {
    VncSession *session = reader->session;
    if (session->internals->receiveBuffer == nullptr)
        return vncReceive(session, to, count);
    int done = 0;
    while (done < count) {
        int buffered = vncBufferedBytes(session);
        if (buffered > 0) {
            int n = std::min(buffered, count - done);
            vncCopyBytes(to + done, vncBufferedData(session), n);
            vncConsume(session, n);
            done += n;
            continue;
        }
        int rest = count - done;
        int got = vncReceive(session, to + done, rest >= kVncReceiveBufferSize ? rest : 1);
        if (got < 0)
            return got;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

int vncRead(VncReader *reader, void *buffer, int count) {
    auto *to = static_cast<uint8_t *>(buffer);
    if (reader->source == kVncFromWire)
        return readWire(reader, to, count);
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
        // An inflater: a rest the store cannot hold goes straight into place.
        size_t rest = size_t(count - done);
        long produced =
            rest >= reader->capacity ? inflateInto(reader, to + done, rest) : vncReaderFill(reader);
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
    if (reader->source != kVncFromInflater)
        return std::min(dropped, most + 1);
    uint8_t sink[64];
    uint8_t *out = reader->store != nullptr ? reader->store : sink;
    size_t room = reader->store != nullptr ? reader->capacity : sizeof sink;
    while (dropped <= most) {
        long produced = inflateInto(reader, out, room);
        if (produced <= 0)
            break;
        dropped += size_t(produced);
    }
    reader->next = reader->end = reader->store;
    return std::min(dropped, most + 1);
}
