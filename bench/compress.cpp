// The encoders' deflate, which ends the generator when zlib fails.
#include "compress.h"

#include <cstdio>
#include <cstdlib>

void benchDeflate(Deflater &stream, const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    if (!stream.compress(data, size, out)) {
        fprintf(stderr, "bench-genstream: zlib failed\n");
        exit(1);
    }
}
