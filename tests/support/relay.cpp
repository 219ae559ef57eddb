// The test relay: one thread forwards the client's bytes and the target's, and keeps both;
// and the link's start that it shares with the benchmark's delay relay.
#include "relay.h"

#include "loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

// Forwards bytes between one accepted client and targetPort_ on a single thread, appending each
// piece to that direction's copy before sending it on. The constructor listens before it starts
// the thread, so port() can be used as soon as it returns. mutex_ covers the two copies, and the
// atomic flags carry the stop request to run().
Relay::Relay(int targetPort) : targetPort_(targetPort) {
    listenFd_ = loopbackListen(0, 1, &port_);
    if (listenFd_ < 0)
        throw std::runtime_error("relay: listen");
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stop_ = true;
    // Join before closing: run() may still be polling listenFd_.
    thread_.join();
    close(listenFd_);
}

Bytes Relay::fromClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fromClient_;
}

Bytes Relay::fromServer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fromServer_;
}

int relayLink(int listenFd, int targetPort, const std::atomic<bool> &stop, int *client, int *target) {
    *client = -1;
    *target = -1;
    while (!stop && *client < 0) {
        pollfd entry = {listenFd, POLLIN, 0};
        if (poll(&entry, 1, 20) > 0)
            *client = accept(listenFd, nullptr, nullptr);
    }
    if (*client < 0)
        return 0;
    *target = tcpConnect("127.0.0.1", targetPort);
    if (*target < 0) {
        close(*client);
        *client = -1;
        return 0;
    }
    return 1;
}

void Relay::run() {
    int client, target;
    if (!relayLink(listenFd_, targetPort_, stop_, &client, &target)) {
        done_ = true;  // stopped, or the target refused: nothing goes either way
        return;
    }
    // fds[0] the client, fds[1] the target; a side that has ended is no longer read.
    pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    int open = 2;
    while (!stop_ && open > 0) {
        if (poll(fds, 2, 20) <= 0)
            continue;
        for (int side = 0; side < 2; side++) {
            if (fds[side].fd < 0 || fds[side].revents == 0)
                continue;
            uint8_t buffer[65536];
            ssize_t got = recv(fds[side].fd, buffer, sizeof buffer, 0);
            int other = side == 0 ? target : client;
            if (got <= 0) {
                shutdown(other, SHUT_WR);
                fds[side].fd = -1;
                open--;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                Bytes &copy = side == 0 ? fromClient_ : fromServer_;
                copy.insert(copy.end(), buffer, buffer + got);
            }
            for (ssize_t sent = 0; sent < got;) {
                ssize_t n = send(other, buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
        }
    }
    close(client);
    close(target);
    done_ = true;
}
