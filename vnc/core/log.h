// The library's lines: errors on standard output after ">>> Error: ", the one status line, the
// reason kept for a lost link or a failed open, and the lines a thread holds back. Every
// library file that reports a failure includes it; nothing outside the library needs it
// (vncLogError itself is public, in vnc.h).
#pragma once

#include "vnc.h"

#include <cstddef>

// Records why the open fails and logs it once through vncLogError: kind goes into
// session->failure. After vncAbortOpen the kind is kVncFailAborted and nothing is logged.
void vncFailOpen(VncSession *session, VncFailure kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes the formatted status line to standard output, with no prefix: the one thing the
// library says that is no error (a TLS session's "Security: ..." line).
void vncLogStatus(const char *format, ...) __attribute__((format(printf, 1, 2)));

// vncLogError for the receiving side: says nothing once teardown has asked the thread
// to stop, so a stop requested by vncCloseSession logs no line. The first line it writes is
// kept as the reason of a lost link.
void vncLogSessionError(VncSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Keeps text as the reason of a connection that failed, unless one is kept already: the
// transports call it where a system call or TLS fails. The thread that reads the session.
void vncNoteStreamError(VncSession *session, const char *text);
// vncNoteStreamError with the text of errno value error.
void vncNoteSystemError(VncSession *session, int error);

// Keeps the formatted text as what the secure layer said of the stream's end (TLS's error, or
// its closing alert), unless one is kept already: the line that follows the session's line of
// a failed read or write. The thread that reads the session.
void vncNoteStreamEnd(VncSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes that line through vncLogError, once, when there is one; nothing after vncAbortOpen.
// vncLogSessionError writes it after a line of an ended stream, and the open's reads and
// sends after their failure.
void vncWriteStreamEnd(VncSession *session);

// Where a thread's log lines go instead of standard output: while text is set,
// vncLogError and vncLogSessionError keep the first line in it (cut to size, and only when
// text is still empty) and drop the rest.
struct VncLogHold {
    char *text;   // the held line; null: lines are written
    size_t size;  // bytes of text
};

// Holds this thread's lines as hold says (a null text writes them again) and returns the
// hold it replaces: whoever holds lines for a while puts that back when done, so that a hold
// within another (a decode's, inside the receiving thread's) leaves the outer one as it was.
VncLogHold vncHoldLog(VncLogHold hold);
