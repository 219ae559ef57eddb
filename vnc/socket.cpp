// Socket primitives: the exact read, the session's buffered reader, sends, the
// readiness wait and the error log.
#include "internal.h"
#include "rfbproto.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// Shared by every session and thread; only one thread logs at a time.
static char logBuffer[512];

int vncReadExact(int socket, void *buffer, int count, int flags) {
    auto *position = static_cast<uint8_t *>(buffer);
    int remaining = count;
    while (remaining > 0) {
        // A stream socket may deliver less than was asked for, hence the loop: a count of 10
        // arriving as 4 and 6 bytes takes remaining from 10 to 6 to 0.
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

int vncBufferedBytes(const VncSession *session) {
    return session->receiveEnd - session->receiveStart;
}

// Serves buffered bytes first and goes to the socket only when they run out. A close by the peer
// gives a short count; a failed receive gives a negative value even if part of the data was
// already copied.
int vncReceive(VncSession *session, void *buffer, int count) {
    if (session->receiveBuffer == nullptr) {
        session->recvCalls++;
        return vncReadExact(session->socketFd, buffer, count, 0);
    }
    auto *out = static_cast<uint8_t *>(buffer);
    int done = 0;
    while (done < count) {
        int buffered = vncBufferedBytes(session);
        if (buffered > 0) {
            int n = std::min(buffered, count - done);
            memcpy(out + done, session->receiveBuffer + session->receiveStart, size_t(n));
            session->receiveStart += n;
            done += n;
            continue;
        }
        // The buffer is drained here, so rewinding loses nothing and gives the next receive its
        // full size.
        session->receiveStart = session->receiveEnd = 0;
        int remaining = count - done;
        // A read at least as large as the buffer goes straight to its destination.
        uint8_t *target = remaining >= kVncReceiveBufferSize ? out + done : session->receiveBuffer;
        // A small read asks for a whole buffer, and the surplus serves later calls. A direct read
        // asks for exactly what is missing, so it cannot overrun the caller's memory.
        int room = remaining >= kVncReceiveBufferSize ? remaining : kVncReceiveBufferSize;
        ssize_t got = recv(session->socketFd, target, size_t(room), 0);
        session->recvCalls++;
        if (got < 0)
            return int(got);
        if (got == 0)
            break;
        // Bytes put in the buffer count as done only when the next pass copies them out.
        if (target == session->receiveBuffer)
            session->receiveEnd = int(got);
        else
            done += int(got);
    }
    return done;
}

int vncSend(VncSession *session, const void *data, int length) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE.
    // The send may be short, so callers compare the result with length.
    return int(send(session->socketFd, data, size_t(length), MSG_NOSIGNAL));
}

int vncWaitReadable(VncSession *session, int timeout) {
    // ppoll cannot see bytes already read ahead; without this test a buffered message could wait
    // out the timeout.
    if (session->receiveBuffer != nullptr && vncBufferedBytes(session) > 0)
        return 1;
    pollfd entry = {session->socketFd, POLLIN, 0};
    // Microseconds become seconds and nanoseconds: 1500000 gives 1 and 500000000.
    timespec wait = {timeout / 1000000, long(timeout % 1000000) * 1000};
    return ppoll(&entry, 1, &wait, nullptr);
}

static void logFormatted(const char *format, va_list arguments) {
    vsnprintf(logBuffer, sizeof logBuffer, format, arguments);
    fputs(">>> Error: ", stdout);
    fputs(logBuffer, stdout);
}

void vncLogError(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logFormatted(format, arguments);
    va_end(arguments);
}

void vncLogSessionError(VncSession *session, const char *format, ...) {
    // Teardown shuts the socket down to wake the thread, so errors after a stop request are
    // expected and stay unlogged.
    if (session->stopRequested.load())
        return;
    va_list arguments;
    va_start(arguments, format);
    logFormatted(format, arguments);
    va_end(arguments);
}
