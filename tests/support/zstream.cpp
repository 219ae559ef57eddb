// The deflate helper's zlib stream.
#include "zstream.h"

#include <stdexcept>

// Keeps one zlib stream running across calls, so each compress() builds on the data before it and
// ends in a sync flush.
Deflater::Deflater(int level) {
    if (deflateInit(&z_, level) != Z_OK)
        throw std::runtime_error("deflateInit");
}

Deflater::~Deflater() { deflateEnd(&z_); }

int Deflater::compress(const uint8_t *data, size_t size, std::vector<uint8_t> &out) {
    z_.next_in = const_cast<Bytef *>(data);
    z_.avail_in = uInt(size);
    // Room for all of it in one call: the bound, and the flush's empty stored block.
    size_t room = deflateBound(&z_, uLong(size)) + 64;
    do {
        size_t at = out.size();
        out.resize(at + room);
        z_.next_out = out.data() + at;
        z_.avail_out = uInt(room);
        int result = deflate(&z_, Z_SYNC_FLUSH);
        // Cuts the unused tail: with at 10, room 100 and 70 bytes left over, out ends at 40.
        out.resize(out.size() - z_.avail_out);
        // Z_BUF_ERROR is accepted because a repeat call after an exactly filled buffer may find
        // nothing left to write.
        if (result != Z_OK && result != Z_BUF_ERROR)
            return 0;
    } while (z_.avail_out == 0 || z_.avail_in > 0);
    return 1;
}

std::vector<uint8_t> Deflater::compress(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out;
    if (!compress(data.data(), data.size(), out))
        throw std::runtime_error("deflate");
    return out;
}

void Deflater::reset() { deflateReset(&z_); }
