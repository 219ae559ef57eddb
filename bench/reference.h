// A plain, slow decoder of the generator's own messages: the generator replays every
// frame through it to prove that its encoders are right before any client is measured.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>

// Applies one FramebufferUpdate message to framebuffer. 1 when the message was well formed
// and used up exactly; 0 otherwise (with a line on standard error).
int benchApplyUpdate(BenchImage &framebuffer, const uint8_t *message, size_t size);
