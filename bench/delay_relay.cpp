// The delay relay: each direction a queue of pieces stamped with the time they may leave.
// A capped direction lets bytes onto its link at the capped rate (the link's time is spent
// piece by piece), then adds the delay; it stops reading while its queue holds more than the
// link carries in its round trip (with a floor), so that the sender feels the link's
// backpressure as TCP's window would make it feel a real one.
#include "delay_relay.h"

#include "loopback.h"
#include "relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 16384;
constexpr size_t kLeastQueue = 65536;  // what a capped direction may hold at least

struct Piece {
    Clock::time_point leaves;   // when it may be sent on
    std::vector<uint8_t> data;  // its bytes
    size_t sent = 0;            // of them, sent already
};

struct Direction {
    int from = -1;               // read here
    int to = -1;                 // send there
    std::deque<Piece> queue;     // pieces on the link, oldest first
    size_t queued = 0;           // bytes in the queue
    Clock::time_point linkFree;  // a capped link is busy with earlier bytes until then
    bool ended = false;          // from has closed; its end is passed on once the queue is empty
};

void noDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

DelayRelay::DelayRelay(int targetPort, int delayMs, size_t bytesPerSecond)
    : targetPort_(targetPort), delayMs_(delayMs), bytesPerSecond_(bytesPerSecond) {
    listenFd_ = loopbackListen(0, 1, &port_);
    if (listenFd_ < 0)
        port_ = 0;
    else
        thread_ = std::thread([this] { run(); });
}

DelayRelay::~DelayRelay() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0)
        close(listenFd_);
}

void DelayRelay::run() {
    int client, target;
    if (!relayLink(listenFd_, targetPort_, stop_, &client, &target))
        return;
    noDelay(client);
    noDelay(target);
    const auto delay = std::chrono::milliseconds(delayMs_);
    // What a capped direction may hold: the bytes its link carries in a round trip.
    const size_t most = bytesPerSecond_ == 0
                            ? SIZE_MAX
                            : std::max(kLeastQueue, bytesPerSecond_ * size_t(2 * delayMs_) / 1000);
    Direction directions[2];
    directions[0].from = client, directions[0].to = target;
    directions[1].from = target, directions[1].to = client;
    std::vector<uint8_t> buffer(kReadSize);
    while (!stop_) {
        pollfd entries[4];
        int count = 0;
        int reading[2] = {-1, -1}, writing[2] = {-1, -1};
        Clock::time_point now = Clock::now(), next = now + std::chrono::milliseconds(20);
        for (int d = 0; d < 2; d++) {
            Direction &way = directions[d];
            if (!way.ended && way.queued < most) {
                reading[d] = count;
                entries[count++] = {way.from, POLLIN, 0};
            }
            if (!way.queue.empty()) {
                if (way.queue.front().leaves <= now) {
                    writing[d] = count;
                    entries[count++] = {way.to, POLLOUT, 0};
                } else {
                    next = std::min(next, way.queue.front().leaves);
                }
            }
        }
        if (directions[0].ended && directions[1].ended && directions[0].queue.empty() &&
            directions[1].queue.empty())
            break;
        int wait =
            int(std::chrono::duration_cast<std::chrono::microseconds>(next - now).count() + 999) / 1000;
        if (poll(entries, nfds_t(count), std::max(0, wait)) < 0)
            continue;
        now = Clock::now();
        for (int d = 0; d < 2; d++) {
            Direction &way = directions[d];
            if (reading[d] >= 0 && entries[reading[d]].revents != 0) {
                ssize_t got = recv(way.from, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    way.ended = true;
                } else {
                    Piece piece;
                    piece.data.assign(buffer.begin(), buffer.begin() + got);
                    Clock::time_point onLink = now;
                    if (bytesPerSecond_ > 0) {
                        onLink = std::max(now, way.linkFree) +
                                 std::chrono::microseconds(int64_t(got) * 1000000 / int64_t(bytesPerSecond_));
                        way.linkFree = onLink;
                    }
                    piece.leaves = onLink + delay;
                    way.queued += size_t(got);
                    way.queue.push_back(std::move(piece));
                }
            }
            if (writing[d] >= 0 && entries[writing[d]].revents != 0) {
                while (!way.queue.empty() && way.queue.front().leaves <= now) {
                    Piece &piece = way.queue.front();
                    ssize_t sent = send(way.to, piece.data.data() + piece.sent,
                                        piece.data.size() - piece.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (sent <= 0)
                        break;
                    piece.sent += size_t(sent);
                    way.queued -= size_t(sent);
                    if (piece.sent < piece.data.size())
                        break;
                    way.queue.pop_front();
                }
            }
            if (way.ended && way.queue.empty() && way.to >= 0) {
                shutdown(way.to, SHUT_WR);
                way.to = -1;
            }
        }
    }
    close(client);
    close(target);
}
