// The library's lines: the error log, the status line, the open's failure record, the
// reasons kept for a lost link, and the lines a thread holds back.
#include "core/log.h"

#include "core/internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// One per thread: in the system only one thread logs at a time, but a process that runs
// several sessions (the tests) may log from two receiving threads at once.
static thread_local char logBuffer[512];

// Where this thread's lines are held instead of written (vncHoldLog).
static thread_local VncLogHold held;

// Writes the line, or holds it: 1 when it was written (into logBuffer and standard output).
static int logFormatted(const char *format, va_list arguments) {
    if (held.text != nullptr) {
        // Only the first line is kept: after it the stream stops, and nothing else would
        // have been written.
        if (held.text[0] == '\0' && vsnprintf(held.text, held.size, format, arguments) < 0)
            held.text[0] = '\0';
        return 0;
    }
    if (vsnprintf(logBuffer, sizeof logBuffer, format, arguments) < 0)
        logBuffer[0] = '\0';
    fputs(">>> Error: ", stdout);
    fputs(logBuffer, stdout);
    return 1;
}

VncLogHold vncHoldLog(VncLogHold hold) {
    VncLogHold before = held;
    held = hold.size > 0 ? hold : VncLogHold{nullptr, 0};
    return before;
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
    // After a stop, or after the failure that ended the stream in the middle of a read.
    if (session->internals->stopRequested.load() || session->internals->pace.answersFailed)
        return;
    va_list arguments;
    va_start(arguments, format);
    int written = logFormatted(format, arguments);
    va_end(arguments);
    // A held line is kept when it is written at last (the decode pool writes it in its turn).
    char *kept = session->internals->loggedError;
    if (written && kept[0] == '\0') {
        size_t length = std::min(strcspn(logBuffer, "\n"), sizeof session->internals->loggedError - 1);
        memcpy(kept, logBuffer, length);
        kept[length] = '\0';
    }
    // A line of a stream that has ended: its read or write failed.
    if (written && session->internals->streamEnded)
        vncWriteStreamEnd(session);
}

void vncNoteStreamEnd(VncSession *session, const char *format, ...) {
    char *kept = session->internals->streamEnd;
    if (kept[0] != '\0')
        return;
    va_list arguments;
    va_start(arguments, format);
    if (vsnprintf(kept, sizeof session->internals->streamEnd, format, arguments) < 0)
        kept[0] = '\0';
    va_end(arguments);
}

void vncWriteStreamEnd(VncSession *session) {
    VncInternals *in = session->internals;
    if (in->streamEnd[0] == '\0' || in->streamEndWritten || session->failure == kVncFailAborted)
        return;
    in->streamEndWritten = 1;
    vncLogError("%s\n", in->streamEnd);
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
