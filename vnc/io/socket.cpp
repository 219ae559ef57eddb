// Socket primitives: the exact read, the plain transport, the session's buffered reader,
// sends, the readiness wait, the error log and the open's failure record.
#include "core/internal.h"
#include "rfbproto.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// One per thread: in the system only one thread logs at a time, but a process that runs
// several sessions (the tests) may log from two receiving threads at once.
static thread_local char logBuffer[512];

// Where this thread's lines are held instead of written (vncHoldLog); null: written.
static thread_local char *heldLine;
static thread_local size_t heldSize;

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
// The system call's failure is in the error line itself.
static const char *plainEnded(const VncSession *) { return nullptr; }

const VncTransport kVncPlainTransport = {plainReceive, plainSend, plainPending, plainRelease, plainEnded};

static const VncTransport *transportOf(const VncSession *session) {
    const VncTransport *transport = session->internals->transport;
    return transport != nullptr ? transport : &kVncPlainTransport;
}

// After the line of a failed read or write, what the transport said of the stream's end
// (TLS's error, or that the server closed the TLS session), on a line of its own; once.
static void writeTransportEnd(VncSession *session) {
    VncInternals *in = session->internals;
    const char *ended = transportOf(session)->ended(session);
    if (ended == nullptr || in->endWritten)
        return;
    in->endWritten = 1;
    vncLogError("%s\n", ended);
}

// Every receive of server data, buffered or not: one that ends the stream is remembered.
static ssize_t receiveSome(VncSession *session, void *buffer, int count) {
    ssize_t got = transportOf(session)->receive(session, buffer, size_t(count));
    if (got <= 0)
        session->internals->streamEnded = 1;
    return got;
}

int vncReceive(VncSession *session, void *buffer, int count) {
    VncInternals *in = session->internals;
    auto *out = static_cast<uint8_t *>(buffer);
    int done = 0;
    while (done < count) {
        int buffered = in->receiveBuffer != nullptr ? vncBufferedBytes(session) : 0;
        if (buffered > 0) {
            int n = std::min(buffered, count - done);
            memcpy(out + done, in->receiveBuffer + in->receiveStart, size_t(n));
            in->receiveStart += n;
            done += n;
            continue;
        }
        in->receiveStart = in->receiveEnd = 0;
        int remaining = count - done;
        // A read at least as large as the buffer (or a record without one) goes straight
        // to its destination; a smaller one fills the buffer as far as the data allows.
        bool direct = in->receiveBuffer == nullptr || remaining >= kVncReceiveBufferSize;
        uint8_t *target = direct ? out + done : in->receiveBuffer;
        ssize_t got = receiveSome(session, target, direct ? remaining : kVncReceiveBufferSize);
        if (got < 0)
            return int(got);
        if (got == 0)
            break;
        if (direct)
            done += int(got);
        else
            in->receiveEnd = int(got);
    }
    return done;
}

int vncFillBuffer(VncSession *session) {
    VncInternals *in = session->internals;
    int buffered = vncBufferedBytes(session);
    if (buffered > 0)
        return buffered;
    in->receiveStart = in->receiveEnd = 0;
    ssize_t got = receiveSome(session, in->receiveBuffer, kVncReceiveBufferSize);
    if (got > 0)
        in->receiveEnd = int(got);
    return int(got);
}

int vncReceiveOrLog(VncSession *session, void *buffer, int count, const char *format) {
    int got = vncReceive(session, buffer, count);
    if (got == count)
        return 1;
    vncLogSessionError(session, format, got, count);
    return 0;
}

int vncReceiveOrFail(VncSession *session, void *buffer, int count, const char *format) {
    int got = vncReceive(session, buffer, count);
    if (got == count)
        return 1;
    vncFailOpen(session, kVncFailConnection, format, got, count);
    if (session->failure != kVncFailAborted)
        writeTransportEnd(session);
    return 0;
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
    if (session->failure != kVncFailAborted)
        writeTransportEnd(session);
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

static void logFormatted(const char *format, va_list arguments) {
    if (heldLine != nullptr) {
        // Only the first line is kept: after it the stream stops, and nothing else would
        // have been written.
        if (heldLine[0] == '\0' && vsnprintf(heldLine, heldSize, format, arguments) < 0)
            heldLine[0] = '\0';
        return;
    }
    if (vsnprintf(logBuffer, sizeof logBuffer, format, arguments) < 0)
        logBuffer[0] = '\0';
    fputs(">>> Error: ", stdout);
    fputs(logBuffer, stdout);
}

void vncHoldLog(char *text, size_t size) {
    heldLine = size > 0 ? text : nullptr;
    heldSize = size;
}

void vncLogError(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logFormatted(format, arguments);
    va_end(arguments);
}

void vncLogStatus(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
}

void vncFailOpen(VncSession *session, VncFailure kind, const char *format, ...) {
    if (session->openFd.load() == -1) {
        session->failure = kVncFailAborted;
        return;
    }
    session->failure = kind;
    va_list arguments;
    va_start(arguments, format);
    logFormatted(format, arguments);
    va_end(arguments);
}

void vncLogSessionError(VncSession *session, const char *format, ...) {
    if (session->internals->stopRequested.load())
        return;
    const bool written = heldLine == nullptr;
    va_list arguments;
    va_start(arguments, format);
    logFormatted(format, arguments);
    va_end(arguments);
    char *kept = session->internals->loggedError;
    if (written && kept[0] == '\0') {
        size_t length = std::min(strcspn(logBuffer, "\n"), sizeof session->internals->loggedError - 1);
        memcpy(kept, logBuffer, length);
        kept[length] = '\0';
    }
    // A line of a stream that has ended: its read or write failed.
    if (written && session->internals->streamEnded)
        writeTransportEnd(session);
}

void vncNoteStreamError(VncSession *session, const char *text) {
    char *kept = session->internals->streamError;
    if (kept[0] == '\0')
        snprintf(kept, sizeof session->internals->streamError, "%s", text);
}

void vncNoteSystemError(VncSession *session, int error) {
    char text[128];
    // The GNU strerror_r: the text is in text or in a string of the library's.
    vncNoteStreamError(session, strerror_r(error, text, sizeof text));
    errno = error;
}
