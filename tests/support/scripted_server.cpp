// The scripted RFB server fixture and its byte builder.
#include "scripted_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

Builder &Builder::u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
}
Builder &Builder::u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
Builder &Builder::u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
Builder &Builder::s32(int32_t v) { return u32(uint32_t(v)); }
Builder &Builder::pixel(uint32_t v) {
    return u8(uint8_t(v)).u8(uint8_t(v >> 8)).u8(uint8_t(v >> 16)).u8(uint8_t(v >> 24));
}
Builder &Builder::text(const std::string &s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
}
Builder &Builder::fill(size_t count, uint8_t v) {
    bytes.insert(bytes.end(), count, v);
    return *this;
}
Builder &Builder::append(const Bytes &more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}
Builder &Builder::rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding) {
    return u16(x).u16(y).u16(w).u16(h).s32(encoding);
}

uint32_t wirePixel(const void *memory) {
    const auto *p = static_cast<const uint8_t *>(memory);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Bytes serverHandshake(uint16_t width, uint16_t height, const std::string &name) {
    // clang-format off
    return Builder()
        .text("RFB 003.008\n")
        .u8(1).u8(1)                       // one security type: None
        .u32(0)                            // SecurityResult: OK
        .u16(width).u16(height)            // framebuffer size
        .u8(32).u8(24).u8(0).u8(1)         // bpp, depth, big-endian, true colour
        .u16(255).u16(255).u16(255)        // maxima
        .u8(16).u8(8).u8(0).fill(3, 0)     // shifts, padding
        .u32(uint32_t(name.size())).text(name)
        .bytes;
    // clang-format on
}

size_t clientHandshakeLength(int encodings) { return 12 + 1 + 1 + 20 + 4 + 4 * size_t(encodings) + 10; }

ScriptedServer::ScriptedServer() {
    listenFd_ = loopbackListen(0, 4, &port_);
    if (listenFd_ < 0)
        throw std::runtime_error("scripted server: no loopback listener");
}

ScriptedServer::~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (clientFd_ >= 0)
        ::close(clientFd_);
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

ScriptedServer &ScriptedServer::send(const Bytes &bytes) {
    steps_.push_back({Step::Send, bytes, 0});
    return *this;
}
ScriptedServer &ScriptedServer::expect(size_t count) {
    steps_.push_back({Step::Expect, {}, count});
    return *this;
}
ScriptedServer &ScriptedServer::pause(int milliseconds) {
    steps_.push_back({Step::Pause, {}, size_t(milliseconds)});
    return *this;
}
ScriptedServer &ScriptedServer::close() {
    steps_.push_back({Step::Close, {}, 0});
    return *this;
}
ScriptedServer &ScriptedServer::reset() {
    steps_.push_back({Step::Reset, {}, 0});
    return *this;
}

void ScriptedServer::start() {
    thread_ = std::thread([this] { run(); });
}

// Reads what the client has sent, waiting at most timeoutMs; false once the client closed.
bool ScriptedServer::readSome(int timeoutMs) {
    pollfd entry = {clientFd_, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0)
        return true;
    uint8_t buffer[65536];
    ssize_t got = recv(clientFd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
        clientClosed_ = true;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.push_back({std::chrono::steady_clock::now(), Bytes(buffer, buffer + got)});
    total_ += size_t(got);
    return true;
}

void ScriptedServer::run() {
    while (!stop_) {
        pollfd entry = {listenFd_, POLLIN, 0};
        if (poll(&entry, 1, 20) > 0) {
            clientFd_ = accept(listenFd_, nullptr, nullptr);
            break;
        }
    }
    if (clientFd_ < 0)
        return;
    bool open = true;
    for (const Step &step : steps_) {
        if (stop_)
            break;
        switch (step.kind) {
        case Step::Send: {
            size_t sent = 0;
            while (sent < step.bytes.size() && !stop_) {
                pollfd entry = {clientFd_, POLLOUT, 0};
                if (poll(&entry, 1, 20) <= 0) {
                    if (open)
                        open = readSome(0);  // keep the client's sends flowing
                    continue;
                }
                ssize_t n =
                    ::send(clientFd_, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            break;
        }
        case Step::Expect: {
            size_t target;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                target = total_ + step.count;
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (open && !stop_ && std::chrono::steady_clock::now() < deadline) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (total_ >= target)
                        break;
                }
                open = readSome(20);
            }
            break;
        }
        case Step::Pause: {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.count);
            while (open && !stop_ && std::chrono::steady_clock::now() < deadline)
                open = readSome(5);
            break;
        }
        case Step::Close:
            shutdown(clientFd_, SHUT_WR);
            break;
        case Step::Reset: {
            linger hard = {1, 0};
            setsockopt(clientFd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(clientFd_);
            clientFd_ = -1;
            open = false;
            clientClosed_ = true;
            break;
        }
        }
    }
    finished_ = true;
    while (open && !stop_)
        open = readSome(20);
}

Bytes ScriptedServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes all;
    for (const Chunk &chunk : chunks_)
        all.insert(all.end(), chunk.data.begin(), chunk.data.end());
    return all;
}

std::vector<ScriptedServer::Chunk> ScriptedServer::chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

bool ScriptedServer::waitReceived(size_t count, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (total_ >= count)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool ScriptedServer::waitClientClosed(int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (clientClosed_)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
