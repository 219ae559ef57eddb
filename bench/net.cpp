// Exact reads and whole sends, clocks and resource figures.
#include "net.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Wraps socket calls so that callers need not handle partial transfers or interrupted calls, and
// supplies the figures they report about a run. A read's outcome is told by its count: full, short
// when the peer closed or a wait ran out, or negative on error. Callers subtract two clock
// readings to time a run.
int benchSplitHostPort(const char *text, std::string &host, int &port) {
    // The last colon splits, so "::1:5900" gives host "::1" and port 5900.
    const char *colon = strrchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == '\0')
        return 0;
    host.assign(text, size_t(colon - text));
    char *end = nullptr;
    long value = strtol(colon + 1, &end, 10);
    // Trailing text as in "5900x" fails here; an overflowing number saturates in strtol and fails
    // the range.
    if (*end != '\0' || value <= 0 || value > 65535)
        return 0;
    port = int(value);
    return 1;
}

long benchReadExact(int fd, void *buffer, size_t count, int timeoutMs, uint64_t *calls) {
    auto *p = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count) {
        // The timeout restarts before each recv, so it bounds silence, not the whole read; a
        // negative one skips poll.
        if (timeoutMs >= 0) {
            pollfd entry = {fd, POLLIN, 0};
            int ready = poll(&entry, 1, timeoutMs);
            if (ready == 0)
                break;
            if (ready < 0 && errno != EINTR)
                return -1;
        }
        ssize_t got = recv(fd, p + done, count - done, 0);
        if (calls != nullptr)
            (*calls)++;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += size_t(got);
    }
    return long(done);
}

int benchSendAll(int fd, const void *data, size_t count) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (count > 0) {
        // Without MSG_NOSIGNAL a closed peer could end the process by SIGPIPE.
        ssize_t sent = send(fd, p, count, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return 0;
        p += sent;
        count -= size_t(sent);
    }
    return 1;
}

double benchWallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double benchCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

long benchPeakRssKib() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux already gives ru_maxrss in KiB.
    return usage.ru_maxrss;
}
