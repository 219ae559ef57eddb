// The inflate backend on ISA-L's igzip: raw deflate, its state and history carried from call
// to call.
#include "io/inflate_backend.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>
#include <new>

const char *const kVncInflateBackend = "isa-l";

struct VncRawInflater {
    inflate_state state;  // raw deflate: no header, no check value
};

static void start(VncRawInflater *raw) {
    isal_inflate_init(&raw->state);
    raw->state.crc_flag = ISAL_DEFLATE;
    raw->state.hist_bits = 0;  // the whole window of 32 KiB
}

VncRawInflater *vncMakeRawInflater() {
    auto *raw = new (std::nothrow) VncRawInflater;
    if (raw != nullptr)
        start(raw);
    return raw;
}

void vncResetRawInflater(VncRawInflater *raw) { start(raw); }

void vncFreeRawInflater(VncRawInflater *raw) { delete raw; }

int vncRawInflate(VncRawInflater *raw, const uint8_t *in, size_t inSize, size_t *consumed, uint8_t *out,
                  size_t outSize, size_t *produced) {
    inflate_state &state = raw->state;
    // igzip counts in 32 bits; a call takes at most 1 GiB of either, and the caller calls again.
    auto inLimit = uint32_t(std::min<size_t>(inSize, 1u << 30));
    auto outLimit = uint32_t(std::min<size_t>(outSize, 1u << 30));
    state.next_in = const_cast<uint8_t *>(in);
    state.avail_in = inLimit;
    state.next_out = out;
    state.avail_out = outLimit;
    int result = isal_inflate(&state);
    *consumed = inLimit - state.avail_in;
    *produced = outLimit - state.avail_out;
    if (result != ISAL_DECOMP_OK)
        return kVncRawBad;
    if (state.block_state != ISAL_BLOCK_FINISH)
        return kVncRawGoing;
    // igzip reads its input eight bytes at a time: the whole bytes it holds past the last
    // block are not the stream's, and go back to the caller as not taken.
    *consumed -= std::min<size_t>(*consumed, size_t(state.read_in_length / 8));
    return kVncRawEnd;
}
