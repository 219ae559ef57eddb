// Socket primitives: the exact read, the plain transport, the receive and sends through a
// session's transport, and the readiness wait.
#include "io/socket.h"

#include "core/log.h"
#include "core/pace.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

int vncReadExact(int socket, void *buffer, int count, int flags) {
    auto *position = static_cast<uint8_t *>(buffer);
    int remaining = count;
    while (remaining > 0) {
        ssize_t got = recv(socket, position, size_t(remaining), flags);
        if (got < 0)
            return int(got);
        if (got == 0)
            break;
        position += got;
        remaining -= int(got);
    }
    return count - remaining;
}

// One recv on the session's socket, counted. Once teardown has asked the thread to stop
// it fails at once: a server that keeps streaming must not keep a decoder reading past
// the shutdown.
static long plainReceive(VncSession *session, void *buffer, size_t count) {
    if (session->internals->stopRequested.load(std::memory_order_relaxed)) {
        errno = ECANCELED;
        return -1;
    }
    session->internals->recvCalls++;
    const bool waiting = session->internals->receiveNoWait != 0;
    long got = long(recv(session->socketFd, buffer, count, waiting ? MSG_DONTWAIT : 0));
    // "Again" is nothing waiting for a receive that does not wait; on this blocking socket it
    // is otherwise the open's silence limit running out.
    if (got < 0 && waiting && (errno == EAGAIN || errno == EWOULDBLOCK))
        return got;
    if (got < 0)
        vncNoteSystemError(session, errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    return got;
}

// One send call, as the protocol's messages go out: no partial-write loop.
static long plainSend(VncSession *session, const void *data, size_t length) {
    long sent = long(send(session->socketFd, data, length, MSG_NOSIGNAL));
    if (sent < 0)
        vncNoteSystemError(session, errno);
    return sent;
}

static size_t plainPending(const VncSession *) { return 0; }
static void plainRelease(VncSession *) {}

const VncTransport kVncPlainTransport = {plainReceive, plainSend, plainPending, plainRelease};

static const VncTransport *transportOf(const VncSession *session) {
    const VncTransport *transport = session->internals->transport;
    return transport != nullptr ? transport : &kVncPlainTransport;
}

long vncTransportReceive(VncSession *session, void *buffer, size_t count) {
    long got = transportOf(session)->receive(session, buffer, count);
    if (got <= 0)
        session->internals->streamEnded = 1;
    return got;
}

int vncSend(VncSession *session, const void *data, int length) {
    int sent = int(transportOf(session)->send(session, data, size_t(length)));
    if (sent != length)
        session->internals->streamEnded = 1;
    return sent;
}

int vncSendOrFail(VncSession *session, const void *data, int length, const char *text) {
    if (vncSend(session, data, length) == length)
        return 1;
    vncFailOpen(session, kVncFailConnection, "%s", text);
    vncWriteStreamEnd(session);
    return 0;
}

int vncWaitReadable(VncSession *session, int timeout) {
    if (session->internals->receiveBuffer != nullptr && vncBufferedBytes(session) > 0)
        return 1;
    // Bytes that TLS has decrypted and holds would never wake the socket's wait.
    if (transportOf(session)->pending(session) > 0)
        return 1;
    // ppoll rather than select: a descriptor of 1024 or more does not fit an fd_set.
    pollfd entry = {session->socketFd, POLLIN, 0};
    timespec wait = {timeout / 1000000, long(timeout % 1000000) * 1000};
    int ready = ppoll(&entry, 1, &wait, nullptr);
    // A descriptor that is not open is a failed wait, as select would say, not a
    // readable socket.
    if (ready > 0 && (entry.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    return ready;
}

int vncWaitWoken(VncSession *session, int timeout) {
    if (session->internals->receiveBuffer != nullptr && vncBufferedBytes(session) > 0)
        return 1;
    if (transportOf(session)->pending(session) > 0)
        return 1;
    pollfd entries[2] = {{session->socketFd, POLLIN, 0}, {session->internals->pace.wakeFd, POLLIN, 0}};
    timespec wait = {timeout / 1000000, long(timeout % 1000000) * 1000};
    int ready = ppoll(entries, 2, timeout < 0 ? nullptr : &wait, nullptr);
    if (ready < 0)
        return -1;
    if (entries[1].revents != 0) {
        uint64_t count;
        ssize_t got = read(session->internals->pace.wakeFd, &count, sizeof count);
        (void)got;
    }
    if ((entries[0].revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    return entries[0].revents != 0 ? 1 : 0;
}
