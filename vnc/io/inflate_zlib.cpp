// The inflate backend on zlib: raw inflate with a sync flush at every call.
#include "io/inflate_backend.h"

#include <zlib.h>

#include <algorithm>
#include <new>

const char *const kVncInflateBackend = "zlib";

struct VncRawInflater {
    z_stream z;  // raw inflate: no header, no check value
};

VncRawInflater *vncMakeRawInflater() {
    auto *raw = new (std::nothrow) VncRawInflater();
    if (raw == nullptr)
        return nullptr;
    if (inflateInit2(&raw->z, -MAX_WBITS) != Z_OK) {
        delete raw;
        return nullptr;
    }
    return raw;
}

void vncResetRawInflater(VncRawInflater *raw) { inflateReset(&raw->z); }

void vncFreeRawInflater(VncRawInflater *raw) {
    if (raw == nullptr)
        return;
    inflateEnd(&raw->z);
    delete raw;
}

int vncRawInflate(VncRawInflater *raw, const uint8_t *in, size_t inSize, size_t *consumed, uint8_t *out,
                  size_t outSize, size_t *produced) {
    z_stream &z = raw->z;
    // zlib counts in 32 bits; a call takes at most 1 GiB of either, and the caller calls again.
    uInt inLimit = uInt(std::min<size_t>(inSize, 1u << 30));
    uInt outLimit = uInt(std::min<size_t>(outSize, 1u << 30));
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = inLimit;
    z.next_out = out;
    z.avail_out = outLimit;
    int result = inflate(&z, Z_SYNC_FLUSH);
    *consumed = inLimit - z.avail_in;
    *produced = outLimit - z.avail_out;
    if (result == Z_STREAM_END)
        return kVncRawEnd;
    return result == Z_OK || result == Z_BUF_ERROR ? kVncRawGoing : kVncRawBad;
}
