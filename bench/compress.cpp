// Deflate streams that stay open from one rectangle to the next.
#include "compress.h"

#include <cstdio>
#include <cstdlib>

// zlib's default level, as servers use by default.
static const int kDeflateLevel = 6;

static void fail(const char *what) {
    fprintf(stderr, "bench-genstream: zlib failed in %s\n", what);
    exit(1);
}

void benchDeflate(BenchDeflater &stream, const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    if (!stream.open) {
        stream.z = {};
        if (deflateInit(&stream.z, kDeflateLevel) != Z_OK)
            fail("deflateInit");
        stream.open = true;
    }
    stream.z.next_in = const_cast<uint8_t *>(data);
    stream.z.avail_in = uInt(size);
    uint8_t chunk[65536];
    do {
        stream.z.next_out = chunk;
        stream.z.avail_out = sizeof chunk;
        if (deflate(&stream.z, Z_SYNC_FLUSH) == Z_STREAM_ERROR)
            fail("deflate");
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.z.avail_out));
    } while (stream.z.avail_out == 0 || stream.z.avail_in > 0);
}

void benchDeflateReset(BenchDeflater &stream) {
    if (stream.open && deflateReset(&stream.z) != Z_OK)
        fail("deflateReset");
}

void benchDeflateEnd(BenchDeflater &stream) {
    if (stream.open)
        deflateEnd(&stream.z);
    stream.open = false;
}
