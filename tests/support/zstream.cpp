// The fixtures' zlib stream.
#include "zstream.h"

#include <stdexcept>

Deflater::Deflater(int level) {
    if (deflateInit(&z_, level) != Z_OK)
        throw std::runtime_error("deflateInit");
}

Deflater::~Deflater() { deflateEnd(&z_); }

Bytes Deflater::compress(const Bytes &data) {
    Bytes out(deflateBound(&z_, uLong(data.size())) + 64);
    z_.next_in = const_cast<Bytef *>(data.data());
    z_.avail_in = uInt(data.size());
    z_.next_out = out.data();
    z_.avail_out = uInt(out.size());
    if (deflate(&z_, Z_SYNC_FLUSH) != Z_OK || z_.avail_in != 0)
        throw std::runtime_error("deflate");
    out.resize(out.size() - z_.avail_out);
    return out;
}

void Deflater::reset() { deflateReset(&z_); }
