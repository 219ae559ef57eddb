// zlib inflation of compressed rectangle data straight from the session's receive buffer,
// shared by the ZRLE and Tight decoders, and the buffer their data is kept in. zlib is the
// backend here; nothing outside this file sees its types.
#include "internal.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

// The 2-byte zlib header is checked here and the deflate data after it inflated raw: the
// stream never ends, so its Adler-32 sum would be worked out for every byte and never be
// compared.
struct VncInflater {
    z_stream z;         // the raw inflater
    int headerBytes;    // bytes of the zlib header taken since the stream (re)started
    uint8_t header[2];  // those bytes
};

VncInflater *vncMakeInflater() {
    auto *stream = new (std::nothrow) VncInflater();
    if (stream == nullptr)
        return nullptr;
    if (inflateInit2(&stream->z, -MAX_WBITS) != Z_OK) {
        delete stream;
        return nullptr;
    }
    return stream;
}

void vncResetInflater(VncInflater *stream) {
    inflateReset(&stream->z);
    stream->headerBytes = 0;
}

void vncFreeInflater(VncInflater *stream) {
    if (stream == nullptr)
        return;
    inflateEnd(&stream->z);
    delete stream;
}

// A zlib header: deflate with a window zlib can take (CMF), no preset dictionary (FLG),
// and the two together a multiple of 31.
static bool headerFits(const uint8_t header[2]) {
    return (header[0] & 0x0F) == Z_DEFLATED && (header[0] >> 4) + 8 <= MAX_WBITS && !(header[1] & 0x20) &&
           (header[0] << 8 | header[1]) % 31 == 0;
}

int vncInflate(VncSession *session, VncCompressedInput *input, uint8_t *out, size_t want, size_t *produced,
               int *got) {
    z_stream &z = input->stream->z;
    *produced = 0;
    while (*produced < want) {
        uint32_t left = input->length - input->taken;
        uInt available = 0;
        if (left > 0) {
            int buffered = vncFillBuffer(session);
            if (buffered <= 0) {
                *got = buffered < 0 ? -1 : int(input->taken);
                return 0;
            }
            available = uInt(std::min<uint32_t>(left, uint32_t(buffered)));
        }
        const uint8_t *in = vncBufferedData(session);
        VncInflater *stream = input->stream;
        while (stream->headerBytes < 2 && available > 0) {
            stream->header[stream->headerBytes++] = *in++;
            available--;
            vncConsume(session, 1);
            input->taken++;
            if (stream->headerBytes == 2 && !headerFits(stream->header))
                return -1;
        }
        if (stream->headerBytes < 2 && input->taken == input->length)
            break;  // the rectangle's bytes end inside the header
        if (available == 0 && input->taken < input->length)
            continue;  // the buffered bytes were all header: take more
        z.next_in = const_cast<Bytef *>(in);
        z.avail_in = available;
        z.next_out = out + *produced;
        z.avail_out = uInt(std::min<size_t>(want - *produced, 1u << 30));
        size_t before = *produced;
        int result = inflate(&z, Z_SYNC_FLUSH);
        uInt consumed = available - z.avail_in;
        vncConsume(session, int(consumed));
        input->taken += consumed;
        *produced = size_t(z.next_out - out);
        if (result == Z_STREAM_END) {
            // The stream has ended, so whatever follows it cannot be inflated.
            if (input->taken < input->length)
                return -1;
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR)
            return -1;
        if (consumed == 0 && *produced == before) {
            // No progress: the rectangle's input is used up and zlib holds no more output.
            if (input->taken == input->length)
                break;
            return -1;
        }
    }
    return 1;
}

uint8_t *vncDataBuffer(VncSession *session, size_t size) {
    VncInternals *in = session->internals;
    if (size > in->dataCapacity) {
        free(in->dataBuffer);
        in->dataCapacity = 0;
        // Cleared: a parser may read past the data into it (and refuses what it read there).
        in->dataBuffer = static_cast<uint8_t *>(calloc(size, 1));
        if (in->dataBuffer == nullptr)
            return nullptr;
        in->dataCapacity = size;
    }
    return in->dataBuffer;
}
