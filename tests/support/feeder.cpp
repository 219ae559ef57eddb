// The stream feeder's thread and its steps.
#include "feeder.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

// The thread starts at once and sleeps in serve until a step is queued.
StreamFeeder::StreamFeeder() : thread_([this] { serve(); }) {}

// end comes first, as it frees a thread blocked in a send; joining before that could hang. quit_
// is set under the mutex so that serve cannot miss the wake-up between its check and its sleep.
StreamFeeder::~StreamFeeder() {
    end();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void StreamFeeder::begin(int serverFd, int readerFd) {
    std::lock_guard<std::mutex> lock(mutex_);
    serverFd_ = serverFd;
    readerFd_ = readerFd;
}

void StreamFeeder::add(Step step) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only with an empty queue and an idle thread may the caller send by itself; otherwise these
    // bytes would overtake earlier steps.
    if (steps_.empty() && !busy_ && serverFd_ >= 0) {
        // Nothing is ahead of it: play what can be played without blocking at once, and
        // spare the thread's hand-over.
        if (step.kind == Step::Close) {
            shutdown(serverFd_, SHUT_WR);
            return;
        }
        if (step.kind == Step::Data && step.piece == 0 && !step.afterRead) {
            size_t sent = 0;
            while (sent < step.bytes.size()) {
                ssize_t n = ::send(serverFd_, step.bytes.data() + sent, step.bytes.size() - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
            if (sent == step.bytes.size())
                return;
            // What the socket did not take goes to the thread, which may block. If 4,000 of 10,000
            // bytes went out, the queued step holds the last 6,000.
            step.bytes.erase(step.bytes.begin(), step.bytes.begin() + long(sent));
        }
    }
    steps_.push_back(std::move(step));
    changed_.notify_all();
}

void StreamFeeder::send(const uint8_t *data, size_t size) {
    add({Step::Data, std::vector<uint8_t>(data, data + size), 0, 0, false, false});
}

// A piece of 0 would mean undivided, so it is raised to 1.
void StreamFeeder::sendInPieces(const uint8_t *data, size_t size, size_t piece) {
    add({Step::Data, std::vector<uint8_t>(data, data + size), std::max<size_t>(piece, 1), 0, false, false});
}

void StreamFeeder::sendInDrawnPieces(const uint8_t *data, size_t size, size_t maxPiece, uint32_t seed) {
    add({Step::Data, std::vector<uint8_t>(data, data + size), std::max<size_t>(maxPiece, 1), seed, true,
         true});
}

void StreamFeeder::sendAfterRead(const uint8_t *data, size_t size) {
    add({Step::Data, std::vector<uint8_t>(data, data + size), 0, 0, false, true});
}

void StreamFeeder::close() { add({Step::Close, {}, 0, 0, false, false}); }

void StreamFeeder::reset() { add({Step::Reset, {}, 0, 0, false, false}); }

// Returns 1 once all steps have been played, 0 on timeout. Played means handed to the socket; the
// reader may not have read the bytes yet.
int StreamFeeder::flush(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return steps_.empty() && !busy_; })
               ? 1
               : 0;
}

// The order matters: queued steps are dropped, stop_ ends the piece and read loops, and shutting
// down the reader's end makes a blocked send fail. Only when the thread is idle is the server's
// descriptor closed, so it is never closed under a running send. The reader's descriptor is shut
// down but left for its owner to close. Clearing stop_ readies the feeder for another begin.
void StreamFeeder::end() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (serverFd_ < 0 && readerFd_ < 0)
        return;
    steps_.clear();
    stop_ = true;
    if (readerFd_ >= 0)
        shutdown(readerFd_, SHUT_RDWR);
    changed_.wait(lock, [this] { return !busy_; });
    if (serverFd_ >= 0)
        ::close(serverFd_);
    serverFd_ = readerFd_ = -1;
    stop_ = false;
}

void StreamFeeder::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !steps_.empty(); });
        if (quit_)
            return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Set before the mutex is released: the queue may already look empty while this step is
        // still being played, and flush and end rely on busy_ to see that.
        busy_ = true;
        lock.unlock();
        play(step);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

// The descriptors do not change while a step is played: begin and end wait for the thread.
void StreamFeeder::play(const Step &step) {
    switch (step.kind) {
    case Step::Data: {
        // The same seed draws the same pieces on every run. The lowest bit is forced on, so seeds
        // 4 and 5 draw alike.
        uint32_t state = step.seed | 1;
        for (size_t done = 0; done < step.bytes.size() && !stop_;) {
            if (step.afterRead)
                waitRead();
            size_t piece = step.bytes.size() - done;
            if (step.drawn) {
                state = state * 1103515245u + 12345u;
                // Draws a length from 1 to step.piece. With seed 0 and a maximum of 10, the state
                // becomes 1103527590, its upper half is 16838, and the piece is 1 + 8 = 9 bytes,
                // or fewer if less remains.
                piece = std::min(piece, size_t(1 + (state >> 16) % uint32_t(step.piece)));
            } else if (step.piece > 0) {
                piece = std::min(piece, step.piece);
            }
            if (!sendAll(step.bytes.data() + done, piece))
                break;
            done += piece;
        }
        break;
    }
    // Ends only the sending direction: the reader still gets what is queued and then the end of
    // the stream. The descriptor stays open until end.
    case Step::Close:
        if (serverFd_ >= 0)
            shutdown(serverFd_, SHUT_WR);
        break;
    case Step::Reset: {
        // A socket closed while data it never read waits in it resets its peer, which
        // reads what was queued before and then fails.
        if (serverFd_ < 0)
            break;
        // Sent from the reader's end towards the server, where nobody reads it.
        uint8_t unread = 0;
        ::send(readerFd_, &unread, 1, MSG_NOSIGNAL);
        std::lock_guard<std::mutex> lock(mutex_);
        ::close(serverFd_);
        serverFd_ = -1;
        break;
    }
    }
}

// Until the reader's socket holds nothing more, the stream ends, or kReadWaitMs have passed.
void StreamFeeder::waitRead() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadWaitMs);
    int waiting = 1;
    // Checking stop_ here keeps end from waiting out the whole deadline when the reader has
    // stopped reading.
    while (!stop_ && ioctl(readerFd_, FIONREAD, &waiting) == 0 && waiting > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// Blocks until the socket has taken everything, going on after partial sends and interrupted
// calls. MSG_NOSIGNAL turns a vanished reader into an error result instead of a SIGPIPE that would
// end the process.
bool StreamFeeder::sendAll(const uint8_t *data, size_t size) {
    while (size > 0) {
        if (serverFd_ < 0)
            return false;
        ssize_t n = ::send(serverFd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // the reader has gone
        data += n;
        size -= size_t(n);
    }
    return true;
}
