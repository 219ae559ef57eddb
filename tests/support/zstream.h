// The deflate helper: a server's side of one zlib stream, as ZRLE and Tight servers keep
// it. The data of each rectangle is compressed onto the stream, which lives as long as the
// connection, and flushed to a byte boundary, so that a client can inflate everything so
// far from what it has received. The test fixtures, the fuzz seeds and the benchmark's
// stream generator all compress through it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class Deflater {
  public:
    // level: zlib's, from Z_NO_COMPRESSION to Z_BEST_COMPRESSION; without one, what
    // servers use by default (6). Throws std::runtime_error when zlib cannot start.
    Deflater() : Deflater(Z_DEFAULT_COMPRESSION) {}
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Appends the compressed form of size bytes at data to out, continuing the stream and
    // ending in a sync flush. 1 on success; 0 when zlib fails (it runs out of memory).
    int compress(const uint8_t *data, size_t size, std::vector<uint8_t> &out);
    // The same for a fixture: the compressed form of data; throws std::runtime_error where
    // the other returns 0.
    std::vector<uint8_t> compress(const std::vector<uint8_t> &data);
    // Starts the stream afresh: the next data begins with a new zlib header.
    void reset();

  private:
    z_stream z_{};  // zlib's state, open from the constructor to the destructor
};
