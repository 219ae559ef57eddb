// Library-internal declarations: the buffered reader, sends, the commit step, surface
// creation, byte getters and the decoder entry points.
#pragma once

#include "vnc.h"

#include <cstdint>

// Reads exactly count bytes of server data through the session's receive buffer, with
// vncReadExact's results: count, the number received before the peer closed, or a
// negative value after a failed receive. Reads larger than the buffer go straight into
// buffer once the buffered bytes are used. Only the thread that reads the session.
int vncReceive(VncSession *session, void *buffer, int count);

// Number of bytes already buffered and readable without a system call.
int vncBufferedBytes(const VncSession *session);

// One send of the whole message; a reset connection fails instead of raising SIGPIPE.
// Returns send's result.
int vncSend(VncSession *session, const void *data, int length);

// vncLogError for the receiving side: says nothing once teardown has asked the thread
// to stop, so a stop requested by vncCloseSession logs no line.
void vncLogSessionError(VncSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A 32-bit software surface with the session's colour masks and the given alpha mask,
// per-surface alpha off. Null when SDL cannot make it, or when its size would overflow
// SDL's 16-bit pitch or a 31-bit byte count.
SDL_Surface *vncCreateSurface(const VncSession *session, int width, int height, uint32_t alphaMask);

// The scratch surface for a rectangle of width x height, on the session's reusable pixel
// store (not cleared: its pixels are undefined until a decoder writes them). The caller
// frees the previous scratch surface first. Null under the same size rules as
// vncCreateSurface, or when memory runs out.
SDL_Surface *vncCreateScratch(VncSession *session, int width, int height);

// Commit step: blits the scratch surface into the framebuffer at rect (clipped) and
// widens the update rectangle. vncCommitRect takes the mutex; vncCommitLocked expects
// it held.
void vncCommitRect(VncSession *session, const SDL_Rect *rect);
void vncCommitLocked(VncSession *session, const SDL_Rect *rect);

// Hextile background and foreground; carried across rectangles of one FramebufferUpdate.
struct HextileColours {
    uint32_t background;
    uint32_t foreground;
};

// Decoders. Each is given a rectangle already bounded by the framebuffer and a scratch
// surface of exactly its size; each reads exactly its data, returns 1 after its commit
// (the cursor makes none) or 0 after logging its failure.
int vncDecodeRaw(VncSession *session, const SDL_Rect *rect);
int vncDecodeCopyRect(VncSession *session, const SDL_Rect *rect);
int vncDecodeRRE(VncSession *session, const SDL_Rect *rect);
int vncDecodeCoRRE(VncSession *session, const SDL_Rect *rect);
int vncDecodeHextile(VncSession *session, const SDL_Rect *rect, HextileColours *colours);
int vncDecodeCursor(VncSession *session, const SDL_Rect *rect);

#include "bytes.h"

// A pixel value as it came on the wire: a little-endian 32-bit word used unchanged as a
// surface pixel.
inline uint32_t getPixel(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes already in the receive buffer, for parsing in place: vncBufferedBytes(session)
// of them start here. vncConsume(session, count), count at most that many, then marks
// them read exactly as a vncReceive of count bytes would have. Only the reading thread.
inline const uint8_t *vncBufferedData(const VncSession *session) {
    return session->receiveBuffer + session->receiveStart;
}
inline void vncConsume(VncSession *session, int count) { session->receiveStart += count; }
