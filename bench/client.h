// The client half of the RFB handshake that the bench's own clients (the limit client and
// the recorder) speak: what fernview sends for a stream's encoding, without the library.
#pragma once

#include <cstdint>
#include <string>

// RFB 3.8 with security None, a shared ClientInit, then SetPixelFormat (32 bits,
// little-endian, red in the low byte; depth 24 for ZRLE and Tight, 32 otherwise),
// SetEncodings with what the encoding needs (benchRequiredEncodings) and a first, full
// FramebufferUpdateRequest. Fills the desktop's size and name from ServerInit. Each read
// waits at most timeoutMs. 1 on success, 0 otherwise.
int benchClientHandshake(int fd, int encoding, int timeoutMs, int &width, int &height, std::string &name);

// A FramebufferUpdateRequest for the whole width x height desktop, 10 bytes, into message.
void benchUpdateRequest(uint8_t *message, int width, int height, bool incremental);
