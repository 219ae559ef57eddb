// The loopback listener, connection, connected pair, full listener and closed port.
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// Builds loopback fixtures from plain IPv4 sockets. loopbackListen is the base: loopbackPair and
// FullListener get their listener and its port from it, and the pair then connects through
// tcpConnect. ClosedPort binds a socket of its own, as it must not listen. A failed step leaves a
// descriptor of -1, which later steps and the destructors test before they use or close it.
int loopbackListen(int port, int backlog, int *boundPort) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname comes last because it overwrites address with the bound one: asked for port 0,
    // sin_port now holds the port the kernel picked.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    if (boundPort != nullptr)
        *boundPort = ntohs(address.sin_port);
    return fd;
}

int tcpConnect(const char *address, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int loopbackPair(int fds[2]) {
    int port = 0;
    int listener = loopbackListen(0, 1, &port);
    fds[0] = listener < 0 ? -1 : tcpConnect("127.0.0.1", port);
    // One thread can do both ends: the kernel finishes the handshake from the listen queue, so the
    // connect returns before accept is called.
    fds[1] = fds[0] < 0 ? -1 : accept(listener, nullptr, nullptr);
    if (listener >= 0)
        close(listener);
    if (fds[1] >= 0)
        return 1;
    if (fds[0] >= 0)
        close(fds[0]);
    fds[0] = -1;
    return 0;
}

FullListener::FullListener() {
    listener = loopbackListen(0, 0, &port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects that do not wait for their accept fill the queue; the next one waits.
    for (int &fd : queued) {
        // Non-blocking, so a connect that finds the queue full returns at once instead of hanging
        // the constructor. Its result is ignored, as being still in progress is expected here.
        fd = listener < 0 ? -1 : socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd >= 0)
            connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
}

FullListener::~FullListener() {
    for (int fd : queued)
        if (fd >= 0)
            close(fd);
    if (listener >= 0)
        close(listener);
}

ClosedPort::ClosedPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0 from the braces, so bind takes a free port, which getsockname then
    // writes into address.
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0)
        port = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd >= 0)
        close(fd);
}
