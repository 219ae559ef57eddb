// The hand-built stream session for decoder and dispatch tests.
#include "stream_session.h"

#include "core/internal.h"
#include "encodings/encodings.h"
#include "io/socket.h"
#include "rfbproto.h"

#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Makes the session zeroed and marked as running, so that a test starts from known pixels before
// it sends its first bytes.
StreamSession::StreamSession(int width, int height) {
    // 4-byte compact pixels, as a session is made, and no decode workers; useDepth24 and
    // useThreads change them.
    if (!open(&feeder_, width, height, 4, 0)) {
        // The destructor does not run for an object whose constructor throws, so what open() had
        // set up must be released here.
        release();
        throw std::runtime_error("stream session resources");
    }
    session.running = 1;
    SDL_FillRect(session.framebuffer, nullptr, 0);
    SDL_FillRect(session.cursor, nullptr, 0);
}

// A feeder still blocked on a fixture the session never read fails out of its send.
StreamSession::~StreamSession() { release(); }

int StreamSession::process() { return processMessage(); }

int StreamSession::process(std::string *log) {
    // captureStdout hands back only the printed text, so the result leaves the lambda through this
    // captured variable.
    int result = 0;
    *log = captureStdout([&] { result = process(); });
    return result;
}

// The flush comes first: bytes still queued in the feeder are in neither place counted below, and
// the sum would come out too small.
size_t StreamSession::unread() {
    if (!feeder_.flush())
        throw std::runtime_error("stream session: server bytes not written in time");
    int waiting = 0;
    ioctl(session.socketFd, FIONREAD, &waiting);
    return size_t(vncBufferedBytes(&session)) + size_t(waiting);
}

static uint8_t *pixelBytes(const SDL_Surface *s, int x, int y) {
    return static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * 4;
}
// What wirePixel reads back as v.
static void putWireWord(uint8_t *p, uint32_t v) {
    // Low byte first whatever the host's order: 0x00112233 is stored as 33 22 11 00.
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t StreamSession::pixel(int x, int y) const { return wirePixel(pixelBytes(session.framebuffer, x, y)); }

uint32_t StreamSession::cursorPixel(int x, int y) const {
    return wirePixel(pixelBytes(session.cursor, x, y));
}

uint32_t StreamSession::rgb(int x, int y) const {
    uint32_t pixel;
    // Copied in the host's own byte order, unlike pixel(), because SDL applies the format's masks
    // to a native integer.
    memcpy(&pixel, pixelBytes(session.framebuffer, x, y), 4);
    uint8_t r, g, b;
    SDL_GetRGB(pixel, session.framebuffer->format, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Pixel (2, 1) becomes 0xA0001002: x has the low 12 bits, so the words stay distinct for widths up
// to 4096.
void StreamSession::fillPattern() {
    SDL_Surface *s = session.framebuffer;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            putWireWord(pixelBytes(s, x, y), patternPixel(x, y));
}

void StreamSession::fillCursor(uint32_t value) {
    SDL_Surface *s = session.cursor;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            putWireWord(pixelBytes(s, x, y), value);
}

// Bytes already received but not yet decoded are lost with the buffer, so call this before the
// session reads anything.
void StreamSession::dropReceiveBuffer() {
    VncInternals *in = session.internals;
    free(in->receiveBuffer);
    in->receiveBuffer = nullptr;
    in->receiveStart = in->receiveEnd = 0;
}

void StreamSession::useDepth24() { session.internals->compactPixelBytes = 3; }

void StreamSession::useThreads(int workers) { session.internals->decodeThreads = workers; }

// The numbers written to the local array are dropped; what counts is what the call records in the
// session.
void StreamSession::listEncodings(const char *methods, int wantedWidth, int wantedHeight) {
    session.internals->desktop.wantedWidth = wantedWidth;
    session.internals->desktop.wantedHeight = wantedHeight;
    int32_t numbers[kMaxEncodings];
    vncListEncodings(&session, methods, numbers, nullptr);
}

// Settings and pattern must be in place before process() runs. The close makes a decoder that
// wants more bytes meet end of stream instead of waiting. Only pixel (0, 0) is compared, so a
// fixture should aim its rectangle there.
void expectStreamFails(int width, int height, const Bytes &bytes, const std::string &text, int workers) {
    StreamSession s(width, height);
    s.useDepth24();
    s.useThreads(workers);
    s.fillPattern();
    s.send(bytes);
    s.close();
    std::string log;
    EXPECT_EQ(s.process(&log), 0);
    EXPECT_EQ(log, ">>> Error: " + text);
    EXPECT_EQ(s.session.fbUpdated, 0);
    EXPECT_EQ(s.pixel(0, 0), StreamSession::patternPixel(0, 0));
}

// updateHeader(2) gives 00 00 00 02; the caller appends the rectangles.
Builder updateHeader(uint16_t count) {
    return Builder().u8(0).u8(0).u16(count);  // type FramebufferUpdate, padding, rectangles
}
