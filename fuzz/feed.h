// Feeding server bytes to the library without a server: a session record opened straight
// onto one end of a socket pair, a writer that plays bytes into the other end and then
// closes it, and a loopback listener that plays bytes to vncConnectSession.
#pragma once

#include "internal.h"
#include "rfbproto.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <thread>
#include <vector>

// Writes bytes into fd and then closes the writing side, so that the reader finds the end
// of the stream right after the last byte. What fits the socket's buffer is written at
// once; the rest goes from a thread of its own, which ends when the reader closes.
struct FeedWriter {
    std::vector<uint8_t> bytes;  // the whole stream to play
    std::thread thread;          // writes what did not fit at once; joined by feedWriterJoin

    // Plays the stream into fd; the stream ends after its last byte.
    void start(int fd, const uint8_t *data, size_t size) {
        bytes.assign(data, data + size);
        size_t sent = 0;
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        fcntl(fd, F_SETFL, flags);
        if (sent == bytes.size()) {
            shutdown(fd, SHUT_WR);
            return;
        }
        thread = std::thread([this, fd, sent] {
            size_t done = sent;
            while (done < bytes.size()) {
                ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;  // the reader has gone
                done += size_t(n);
            }
            shutdown(fd, SHUT_WR);
        });
    }

    void join() {
        if (thread.joinable())
            thread.join();
    }
};

// A session record in the state vncConnectSession leaves it in, made without a handshake:
// a framebuffer of the given size, the cursor surface, the buffers and the mutex, and one
// end of a socket pair as its socket.
struct FedSession {
    VncSession session{};  // the record under test
    int serverFd = -1;     // the other end of the socket pair: the server's side
    FeedWriter writer;     // plays the server's bytes into serverFd

    // 1 when the record is open; 0 when a resource (the framebuffer above all, whose size
    // is the caller's) could not be made. Close it either way.
    int open(int width, int height) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return 0;
        VncSession *s = &session;
        s->socketFd = pair[0];
        serverFd = pair[1];
        s->versionMajor = 3;
        s->versionMinor = 8;
        s->securityType = kSecurityNone;
        s->fbWidth = uint16_t(width);
        s->fbHeight = uint16_t(height);
        s->frameRate = 12;
        s->redMask = 0x000000FF;
        s->greenMask = 0x0000FF00;
        s->blueMask = 0x00FF0000;
        s->alphaMask = 0xFF000000;
        s->workBuffer = static_cast<uint8_t *>(malloc(kWorkBufferSize));
        s->outBuffer = static_cast<uint8_t *>(malloc(kOutBufferSize));
        s->receiveBuffer = static_cast<uint8_t *>(malloc(kVncReceiveBufferSize));
        s->mutex = SDL_CreateMutex();
        if (s->workBuffer == nullptr || s->outBuffer == nullptr || s->receiveBuffer == nullptr ||
            s->mutex == nullptr)
            return 0;
        s->framebuffer = vncCreateSurface(s, width, height, 0);
        s->cursor = vncCreateSurface(s, 32, 32, s->alphaMask);
        if (s->framebuffer == nullptr || s->cursor == nullptr)
            return 0;
        s->updateRect = {0, 0, uint16_t(width), uint16_t(height)};
        uint8_t *request = s->updateRequest;
        request[0] = kMsgFramebufferUpdateRequest;
        request[1] = 1;
        putU16(request + 6, uint16_t(width));
        putU16(request + 8, uint16_t(height));
        return 1;
    }

    // Plays the server's bytes; the stream ends after them.
    void play(const uint8_t *data, size_t size) { writer.start(serverFd, data, size); }

    // Handles messages until one cannot be handled (the end of the stream at the latest).
    // Returns the number of messages handled.
    int processAll() {
        int handled = 0;
        while (vncProcessMessage(&session))
            handled++;
        return handled;
    }

    void close() {
        vncCloseSession(&session);
        writer.join();
        if (serverFd >= 0)
            ::close(serverFd);
        serverFd = -1;
    }
};

// A listener on 127.0.0.1 whose every accepted connection is played one stream and then
// closed; what the client sends is read and dropped. One thread of its own serves the
// connections one after the other, so a run of many costs no thread per connection.
struct FeedListener {
    int listenFd = -1;                  // listening socket
    int port = 0;                       // its port
    std::thread thread;                 // serves the connections
    std::mutex mutex;                   // guards the fields below
    std::condition_variable changed;    // signals a new stream, its end, or the stop
    std::vector<uint8_t> bytes;         // the stream for the next connection
    bool pending = false;               // a stream waits to be served or is being served
    bool giveUp = false;                // stop waiting for the connection of this stream
    bool stop = false;                  // end the serving thread

    int open() {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        if (listenFd < 0)
            return 0;
        int one = 1;
        setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listenFd, 16) != 0)
            return 0;
        socklen_t length = sizeof address;
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serveAll(); });
        return 1;
    }

    // The next connection is played these bytes.
    void play(const uint8_t *data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        bytes.assign(data, data + size);
        giveUp = false;
        pending = true;
        changed.notify_all();
    }

    // Waits until the connection of the last stream has ended (the client must have
    // closed its socket), or gives up on a client that never connected.
    void finish() {
        std::unique_lock<std::mutex> lock(mutex);
        giveUp = true;
        changed.wait(lock, [this] { return !pending; });
    }

    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            giveUp = true;
            changed.notify_all();
        }
        if (thread.joinable())
            thread.join();
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
    }

    ~FeedListener() { close(); }

  private:
    void serveAll() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || pending; });
            if (stop)
                return;
            lock.unlock();
            serveOne();
            lock.lock();
            pending = false;
            changed.notify_all();
        }
    }

    bool givenUp() {
        std::lock_guard<std::mutex> lock(mutex);
        return giveUp;
    }

    // Accepts, plays the stream, closes the writing side and reads until the client has
    // gone. The bytes are not touched by play() while a stream is pending.
    void serveOne() {
        int fd = -1;
        while (fd < 0) {
            pollfd entry = {listenFd, POLLIN, 0};
            if (poll(&entry, 1, 10) > 0)
                fd = accept(listenFd, nullptr, nullptr);
            else if (givenUp())
                return;
        }
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        shutdown(fd, SHUT_WR);
        uint8_t sink[4096];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    }
};

// Closes a session whose socket may still be connected with a reset rather than an
// orderly close, so that a run of many connections leaves no sockets in TIME_WAIT.
inline void closeSessionAbortively(VncSession *session) {
    if (session->socketFd > 0) {
        linger hard = {1, 0};
        setsockopt(session->socketFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    vncCloseSession(session);
}
