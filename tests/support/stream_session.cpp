// The hand-built stream session for decoder and dispatch tests.
#include "stream_session.h"

#include "internal.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

StreamSession::StreamSession(int width, int height) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    peer_ = fds[1];
    session.socketFd = fds[0];
    if (!vncBuildSession(&session, width, height, 10))
        throw std::runtime_error("stream session resources");
    session.versionMajor = 3;
    session.versionMinor = 8;
    session.securityType = 1;
    session.running = 1;
    SDL_FillRect(session.framebuffer, nullptr, 0);
    SDL_FillRect(session.cursor, nullptr, 0);
    thread_ = std::thread([this] { writer(); });
}

StreamSession::~StreamSession() {
    // A writer still blocked on a fixture the session never read fails out of its send.
    shutdown(session.socketFd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    vncCloseSession(&session);
    if (peer_ >= 0)
        ::close(peer_);
}

void StreamSession::writer() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        switch (job.kind) {
        case Job::Data: {
            size_t sent = 0;
            while (sent < job.bytes.size()) {
                ssize_t n = ::send(peer_, job.bytes.data() + sent, job.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            break;
        }
        case Job::Close:
            shutdown(peer_, SHUT_WR);
            break;
        case Job::Reset: {
            // A socket closed while data it never read waits for it resets its peer,
            // which reads what was queued before and then fails.
            uint8_t unread = 0;
            ::send(session.socketFd, &unread, 1, MSG_NOSIGNAL);
            ::close(peer_);
            peer_ = -1;
            break;
        }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

void StreamSession::send(const Bytes &bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({Job::Data, bytes});
    }
    changed_.notify_all();
}

void StreamSession::sendInPieces(const Bytes &bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece)
        send(Bytes(bytes.begin() + long(at), bytes.begin() + long(std::min(at + piece, bytes.size()))));
}

void StreamSession::sendAfterRead(const Bytes &bytes) {
    if (!flush())
        throw std::runtime_error("stream session: server bytes not written in time");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int waiting = 1;
    while (ioctl(session.socketFd, FIONREAD, &waiting) == 0 && waiting > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    send(bytes);
}

void StreamSession::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({Job::Close, {}});
    }
    changed_.notify_all();
}

void StreamSession::reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back({Job::Reset, {}});
    }
    changed_.notify_all();
}

bool StreamSession::flush(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return jobs_.empty() && !busy_; });
}

int StreamSession::process() { return vncProcessMessage(&session); }

int StreamSession::process(std::string *log) {
    int result = 0;
    *log = captureStdout([&] { result = vncProcessMessage(&session); });
    return result;
}

size_t StreamSession::unread() {
    if (!flush())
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
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t StreamSession::pixel(int x, int y) const { return wirePixel(pixelBytes(session.framebuffer, x, y)); }

uint32_t StreamSession::cursorPixel(int x, int y) const {
    return wirePixel(pixelBytes(session.cursor, x, y));
}

uint32_t StreamSession::rgb(int x, int y) const {
    uint32_t pixel;
    memcpy(&pixel, pixelBytes(session.framebuffer, x, y), 4);
    uint8_t r, g, b;
    SDL_GetRGB(pixel, session.framebuffer->format, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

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

void StreamSession::dropReceiveBuffer() {
    VncInternals *in = session.internals;
    free(in->receiveBuffer);
    in->receiveBuffer = nullptr;
    in->receiveStart = in->receiveEnd = 0;
}

void StreamSession::useDepth24() { session.internals->compactPixelBytes = 3; }

void expectStreamFails(int width, int height, const Bytes &bytes, const std::string &text) {
    StreamSession s(width, height);
    s.useDepth24();
    s.fillPattern();
    s.send(bytes);
    s.close();
    std::string log;
    EXPECT_EQ(s.process(&log), 0);
    EXPECT_EQ(log, ">>> Error: " + text);
    EXPECT_EQ(s.session.fbUpdated, 0);
    EXPECT_EQ(s.pixel(0, 0), StreamSession::patternPixel(0, 0));
}

Builder updateHeader(uint16_t count) {
    return Builder().u8(0).u8(0).u16(count);  // type FramebufferUpdate, padding, rectangles
}
