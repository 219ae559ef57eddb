// The protocol's zlib streams over the inflate backend, and the reader over what one
// inflates: the zlib header check, and compressed bytes pulled from a rectangle's input
// reader as the stream asks for them.
#include "io/inflate.h"

#include "io/inflate_backend.h"
#include "io/reader.h"

#include <algorithm>
#include <new>

// The 2-byte zlib header is checked here and the deflate data after it inflated raw by the
// backend: the stream never ends, so its Adler-32 sum would be worked out for every byte
// and never be compared.
struct VncInflater {
    VncRawInflater *raw;  // the backend's state of the deflate data
    int headerBytes;      // bytes of the zlib header taken since the stream (re)started
    uint8_t header[2];    // those bytes
};

VncInflater *vncMakeInflater() {
    auto *stream = new (std::nothrow) VncInflater();
    if (stream == nullptr)
        return nullptr;
    stream->raw = vncMakeRawInflater();
    if (stream->raw == nullptr) {
        delete stream;
        return nullptr;
    }
    return stream;
}

void vncResetInflater(VncInflater *stream) {
    vncResetRawInflater(stream->raw);
    stream->headerBytes = 0;
}

void vncFreeInflater(VncInflater *stream) {
    if (stream == nullptr)
        return;
    vncFreeRawInflater(stream->raw);
    delete stream;
}

// The zlib header's fields that a protocol stream must have: deflate (CMF low bits), a
// window of at most 2^15 bytes (CMF high bits + 8), no preset dictionary (an FLG bit).
constexpr int kZlibDeflated = 8;
constexpr int kZlibLargestWindowBits = 15;
constexpr int kZlibPresetDictionary = 0x20;

// A zlib header: deflate with a window of at most 32 KiB (CMF), no preset dictionary (FLG),
// and the two together a multiple of 31.
static bool headerFits(const uint8_t header[2]) {
    return (header[0] & 0x0F) == kZlibDeflated && (header[0] >> 4) + 8 <= kZlibLargestWindowBits &&
           !(header[1] & kZlibPresetDictionary) && (header[0] << 8 | header[1]) % 31 == 0;
}

// Marks the input's bytes failed: a receive failure reads as -1, an end as what was taken.
static int inputCut(VncReader *reader, int filled) {
    reader->ending = kVncInflateCut;
    reader->got = filled < 0 ? -1 : int(reader->taken);
    return 0;
}

static int inputBad(VncReader *reader) {
    reader->ending = kVncInflateBad;
    return 0;
}

// Inflates into out, up to want bytes, taking the rectangle's compressed bytes from the
// reader's input as the stream asks for them (never more than its length). The stream's
// zlib header is checked and the deflate data after it inflated. *produced receives the
// count written. 1: want bytes written, or fewer once the input is used up and the stream
// holds nothing more. 0: the reader's ending says why not.
static int inflateSome(VncReader *reader, uint8_t *out, size_t want, size_t *produced) {
    VncInflater *stream = reader->stream;
    VncReader *input = reader->input;
    *produced = 0;
    while (*produced < want) {
        uint32_t left = reader->length - reader->taken;
        size_t available = 0;
        if (left > 0) {
            int filled = vncReaderFill(input);
            if (filled <= 0)
                return inputCut(reader, filled);
            available = std::min<size_t>(left, size_t(filled));
        }
        const uint8_t *in = vncReaderData(input);
        while (stream->headerBytes < 2 && available > 0) {
            stream->header[stream->headerBytes++] = *in++;
            available--;
            vncReaderSkip(input, 1);
            reader->taken++;
            if (stream->headerBytes == 2 && !headerFits(stream->header))
                return inputBad(reader);
        }
        if (stream->headerBytes < 2 && reader->taken == reader->length)
            break;  // the rectangle's bytes end inside the header
        if (available == 0 && reader->taken < reader->length)
            continue;  // the available bytes were all header: take more
        size_t consumed = 0, made = 0;
        int result =
            vncRawInflate(stream->raw, in, available, &consumed, out + *produced, want - *produced, &made);
        vncReaderSkip(input, int(consumed));
        reader->taken += uint32_t(consumed);
        *produced += made;
        if (result == kVncRawBad)
            return inputBad(reader);
        if (result == kVncRawEnd) {
            // The stream has ended, so whatever follows it cannot be inflated.
            if (reader->taken < reader->length)
                return inputBad(reader);
            break;
        }
        // With room left and the rectangle's input used up, the stream has written all it
        // holds: another call would find nothing (and costs the backend a copy of its window).
        if (reader->taken == reader->length && *produced < want && stream->headerBytes == 2)
            break;
        if (consumed == 0 && made == 0) {
            // No progress: the rectangle's input is used up and the stream holds no more output.
            if (reader->taken == reader->length)
                break;
            return inputBad(reader);
        }
    }
    return 1;
}

// The inflater reader's pull step: one inflate of up to want bytes into out. Fewer than want
// mean that nothing more comes. < 0 once the input went wrong (now or before), with its
// ending.
static long inflateInto(VncReader *reader, uint8_t *out, size_t want) {
    if (reader->ending != kVncInflateGoing)
        return -1;
    if (reader->ended || want == 0)
        return 0;
    size_t produced = 0;
    if (!inflateSome(reader, out, want, &produced))
        return -1;
    if (produced < want)
        reader->ended = 1;
    return long(produced);
}

VncReader vncInflaterReader(VncSession *session, VncInflater *stream, VncReader *input, uint32_t length,
                            uint8_t *store, size_t capacity) {
    VncReader reader{};
    reader.source = kVncFromPull;
    reader.session = session;
    reader.next = reader.end = store;
    reader.pull = inflateInto;
    reader.stream = stream;
    reader.input = input;
    reader.length = length;
    reader.store = store;
    reader.capacity = store != nullptr ? capacity : 0;
    return reader;
}
