// Feeding server bytes to the library without a server: the stream fixture (fed_session.h)
// on the run's one stream feeder, and a loopback listener that plays bytes to
// vncConnectSession.
#pragma once

#include "core/internal.h"
#include "core/pool.h"
#include "encodings/encodings.h"
#include "fed_session.h"
#include "feeder.h"
#include "io/bytes.h"
#include "loopback.h"
#include "rfbproto.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The one stream feeder of a run: its thread plays every stream in turn, so a run of many
// costs no thread per stream.
inline StreamFeeder &feedWriter() {
    static StreamFeeder feeder;
    return feeder;
}

// Moves size bytes by step(done), a send or a receive of what is left after done bytes, and
// again after an interrupted one; 1, or 0 when the peer has gone or the socket failed.
template <typename Step> inline int feedWholly(size_t size, Step step) {
    for (size_t done = 0; done < size;) {
        ssize_t n = step(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    return 1;
}

// Sends all of data on fd; receives exactly size bytes into data.
inline int feedSendAll(int fd, const uint8_t *data, size_t size) {
    return feedWholly(size, [&](size_t done) { return send(fd, data + done, size - done, MSG_NOSIGNAL); });
}

inline int feedReceiveAll(int fd, uint8_t *data, size_t size) {
    return feedWholly(size, [&](size_t done) { return recv(fd, data + done, size - done, 0); });
}

// A listener on 127.0.0.1 whose every accepted connection is played one stream and then
// closed; what the client sends is read and dropped. One thread of its own serves the
// connections one after the other, so a run of many costs no thread per connection.
struct FeedListener {
    int listenFd = -1;                // listening socket
    int port = 0;                     // its port
    std::thread thread;               // serves the connections
    std::mutex mutex;                 // guards the fields below
    std::condition_variable changed;  // signals a new stream, its end, or the stop
    std::vector<uint8_t> bytes;       // the stream for the next connection
    bool pending = false;             // a stream waits to be served or is being served
    bool giveUp = false;              // stop waiting for the connection of this stream
    bool stop = false;                // end the serving thread
    // Plays a connection its stream its own way (a TLS server's, say); null: sends the bytes
    // as they are. Set before open().
    std::function<void(int fd, const std::vector<uint8_t> &bytes)> serve;

    int open() {
        listenFd = loopbackListen(0, 16, &port);
        if (listenFd < 0)
            return 0;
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
        if (serve)
            serve(fd, bytes);
        else
            feedSendAll(fd, bytes.data(), bytes.size());
        shutdown(fd, SHUT_WR);
        uint8_t sink[4096];
        while (recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    }
};

// Makes the signal handlers installed so far restart interrupted receives and sends. The
// library counts an interrupted receive as a failed one, so a harness whose own timer
// signal (libFuzzer's time-out check) broke into a receive would see streams fail where
// nothing failed; fernview itself takes no signals while it receives.
inline void feedRestartAfterSignals() {
    struct sigaction action;
    if (sigaction(SIGALRM, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
        action.sa_handler != SIG_IGN) {
        action.sa_flags |= SA_RESTART;
        sigaction(SIGALRM, &action, nullptr);
    }
}

// Calls feedRestartAfterSignals on a target's first input: libFuzzer installs its handlers
// after initialising, so the first input is the first time they stand.
inline void feedRestartAfterSignalsOnce() {
    static bool restarting = false;
    if (!restarting) {
        feedRestartAfterSignals();
        restarting = true;
    }
}

// A method list of every encoding the client knows, so that the server may send any of them.
inline const char *feedMethods() {
    static const std::string list = [] {
        std::string words;
        for (int i = 0; i < kVncEncodingCount; i++)
            words += std::string(i > 0 ? "," : "") + kVncEncodings[i].name;
        return words;
    }();
    return list.c_str();
}

// Framebuffers above this many pixels are skipped by feedMessages: they would make every
// run slow, and the size guards have tests of their own.
constexpr uint32_t kFeedMaxPixels = 1u << 17;

// Closes a session whose socket may still be connected with a reset rather than an
// orderly close, so that a run of many connections leaves no sockets in TIME_WAIT.
inline void closeSessionAbortively(VncSession *session) {
    if (session->socketFd > 0) {
        linger hard = {1, 0};
        setsockopt(session->socketFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    vncCloseSession(session);
}

// What a run left in the session that a viewer could see.
struct FedOutcome {
    int handled = 0;               // messages handled before the first that failed
    int fbUpdated = 0;             // the update flag
    SDL_Rect updateRect = {};      // the update rectangle, when the flag is set
    std::vector<uint8_t> picture;  // the framebuffer's pixels
    std::vector<uint8_t> cursor;   // the cursor surface's pixels
    uint16_t hotspot[2] = {0, 0};  // the cursor's hotspot

    // The first thing that differs from o, or null when nothing does.
    const char *difference(const FedOutcome &o) const {
        if (handled != o.handled)
            return "messages handled";
        if (fbUpdated != o.fbUpdated)
            return "update flag";
        if (fbUpdated && (updateRect.x != o.updateRect.x || updateRect.y != o.updateRect.y ||
                          updateRect.w != o.updateRect.w || updateRect.h != o.updateRect.h))
            return "update rectangle";
        return shownDifference(o);
    }

    // The first of the framebuffer, the cursor image and its hotspot that differs from o's,
    // or null when none does.
    const char *shownDifference(const FedOutcome &o) const {
        if (picture != o.picture)
            return "framebuffer pixels";
        if (cursor != o.cursor)
            return "cursor pixels";
        if (hotspot[0] != o.hotspot[0] || hotspot[1] != o.hotspot[1])
            return "cursor hotspot";
        return nullptr;
    }

    // Takes the framebuffer, the cursor image and its hotspot as session holds them.
    void takeShown(const VncSession &session);
};

inline std::vector<uint8_t> surfaceBytes(const SDL_Surface *surface) {
    const auto *pixels = static_cast<const uint8_t *>(surface->pixels);
    return pixels == nullptr
               ? std::vector<uint8_t>()
               : std::vector<uint8_t>(pixels, pixels + size_t(surface->pitch) * size_t(surface->h));
}

inline void FedOutcome::takeShown(const VncSession &session) {
    picture = surfaceBytes(session.framebuffer);
    cursor = surfaceBytes(session.cursor);
    hotspot[0] = session.cursorHotspot[0];
    hotspot[1] = session.cursorHotspot[1];
}

// The framebuffer a message target's input asks for: its first four bytes are the width
// and height (big-endian U16 each); the width's top bit, masked off, asks for 4-byte compact
// pixels as at depth 32 instead of 3. The stream is what follows them.
struct FedFrame {
    int width = 0;                    // the framebuffer's width
    int height = 0;                   // its height
    int compactPixelBytes = 3;        // ZRLE's and Tight's compact pixels: 4 or 3 bytes
    const uint8_t *stream = nullptr;  // what the server sends after the handshake
    size_t streamSize = 0;            // its bytes
};

// Reads the framebuffer of a message target's input into *frame; 0 when the input is too
// short for one or the framebuffer is larger than kFeedMaxPixels.
inline int feedFrame(const uint8_t *data, size_t size, FedFrame *frame) {
    if (size < 4)
        return 0;
    frame->width = getU16(data) & 0x7FFF;
    frame->height = getU16(data + 2);
    frame->compactPixelBytes = getU16(data) & 0x8000 ? 4 : 3;
    if (uint32_t(frame->width) * uint32_t(frame->height) > kFeedMaxPixels)
        return 0;
    frame->stream = data + 4;
    frame->streamSize = size - 4;
    return 1;
}

// One run of the message target's stream; maxPiece 0 plays it whole. workers decode Tight
// beside the reading thread.
inline FedOutcome feedOnce(int width, int height, int compactPixelBytes, const uint8_t *data, size_t size,
                           int maxPiece, int workers) {
    FedOutcome outcome;
    FedSession fed;
    if (fed.open(&feedWriter(), width, height, compactPixelBytes, workers)) {
        // As after a SetEncodings of every encoding, so that the server may send any of them.
        int32_t numbers[kMaxEncodings];
        vncListEncodings(&fed.session, feedMethods(), numbers, nullptr);
        if (maxPiece == 0)
            fed.play(data, size);
        else
            fed.playInPieces(data, size, maxPiece, uint32_t(size));
        outcome.handled = fed.processAll();
        const VncSession &s = fed.session;
        outcome.fbUpdated = s.fbUpdated;
        outcome.updateRect = s.updateRect;
        outcome.takeShown(s);
    }
    fed.release();
    return outcome;
}

// The message target's run: the input's first four bytes are the framebuffer's width and
// height (big-endian; the width's top bit, masked off, asks for 4-byte compact pixels as at
// depth 32 instead of 3), the rest is what the server sends after the handshake. The stream
// is played twice, whole with Tight decoded on the reading thread, and in small pieces with
// two decode workers beside it: what the session shows must depend neither on how the bytes
// arrived nor on where they were decoded, so a difference ends the run as a finding.
inline void feedMessages(const uint8_t *data, size_t size) {
    FedFrame f;
    if (!feedFrame(data, size, &f))
        return;
    FedOutcome whole = feedOnce(f.width, f.height, f.compactPixelBytes, f.stream, f.streamSize, 0, 0);
    FedOutcome pieces = feedOnce(f.width, f.height, f.compactPixelBytes, f.stream, f.streamSize, 256, 2);
    if (const char *what = whole.difference(pieces)) {
        fprintf(stderr, "the stream played in pieces left other %s than played whole\n", what);
        abort();
    }
}

// The open's settings of the runs through listener: every encoding, a password and a user
// name for whatever authentication the server asks, the reading thread alone.
inline VncConnectSettings feedConnectSettings(const FeedListener *listener) {
    VncConnectSettings settings{};
    settings.host = "127.0.0.1";
    settings.port = listener->port;
    settings.methodList = feedMethods();
    settings.password = "fernview";
    settings.userName = "fernview";
    settings.frameRate = 12;
    settings.threads = 1;
    return settings;
}

// The open with settings of the stream listener plays; when it succeeds, messages until one
// cannot be handled. Then waits for the listener's end of the connection.
inline void feedOpen(FeedListener *listener, const VncConnectSettings &settings) {
    VncSession session{};
    if (vncConnectSession(&session, &settings))
        while (vncProcessMessage(&session) && vncPoolFinish(&session)) {
        }
    closeSessionAbortively(&session);
    listener->finish();
}

// The handshake target's run: the input is everything the server sends from its version
// text on; after a successful open the rest is read as messages until one cannot be
// handled.
inline void feedHandshake(FeedListener *listener, const uint8_t *data, size_t size) {
    listener->play(data, size);
    feedOpen(listener, feedConnectSettings(listener));
}
