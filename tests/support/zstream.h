// A server's side of a zlib stream for test fixtures: the data of each rectangle is
// compressed onto one stream that lives as long as the fixture and flushed to a byte
// boundary, as ZRLE and Tight servers do.
#pragma once

#include "scripted_server.h"

#include <zlib.h>

class Deflater {
  public:
    explicit Deflater(int level = Z_DEFAULT_COMPRESSION);
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // The compressed form of data, continuing the stream, ending in a sync flush.
    Bytes compress(const Bytes &data);
    // Starts the stream afresh: the next data begins with a new zlib header.
    void reset();

  private:
    z_stream z_{};
};
