// The decode pool's face (pool.cpp): the rectangles of pooled rows go through it, decoded on
// the receiving thread or on worker threads while it reads on, and committed in wire order.
// For the dispatch, the receiving thread, the session's open and teardown, and the tests
// and drivers that run a session's stream themselves.
#pragma once

#include "core/internal.h"

struct VncEncoding;
struct VncReader;

// The lanes that decodes run on: one a worker (at most kVncMostThreads), and the receiving
// thread's.
constexpr int kVncMostLanes = 1 + kVncMostThreads;

// Workers for a session that leaves the choice to the library: one fewer than the CPUs
// the process may run on (its affinity mask), at most kVncMostThreads; none with one CPU.
int vncDefaultThreads();

// A pooled row's rectangle: its read step on the wire, then its decode on a lane (made with
// the session's first pooled rectangle, with decodeThreads workers), which may go on after
// this returns, while the receiving thread reads on. 1: the stream goes on; 0: it stops
// (after this rectangle's failure or an earlier job's; vncPoolFinish logs the first in wire
// order). From the first job on, the receiving thread's own lines are held until
// vncPoolFinish, so that a failure of a job before them comes first. Receiving thread.
int vncPoolRectangle(VncSession *session, const VncEncoding *encoding, VncReader *reader,
                     const SDL_Rect *rect);

// Before the receiving thread waits for the server again: leaves no job that nobody will
// take. Where the queued work is worth a worker's wake a worker takes it (one awake already,
// or one woken); otherwise the receiving thread decodes it itself (waiting for those of a
// unit to come free), as it always does without workers. What the workers have taken may
// still be decoding. Receiving thread; at once without a pool.
void vncPoolLeaveNothing(VncSession *session);

// At the end of a FramebufferUpdate: the viewer is told (vncNotifyViewer) once its last
// rectangle is committed, at once when the pool holds none of them. Receiving thread.
void vncPoolEndUpdate(VncSession *session);

// Whether a job handed to the pool has failed (its line not logged yet). Receiving thread.
int vncPoolFailed(VncSession *session);

// Waits until every job handed to the pool has been committed or dropped, then logs the
// first failure among them and the receiving thread's held lines (the first in wire order
// only). 1 when there was none. The framebuffer then holds every rectangle read. Receiving
// thread (or the one thread that drives a session without it); at once without a pool.
int vncPoolFinish(VncSession *session);

// Stops a pool's workers (each finishes the job it decodes) and frees it; null accepted.
// The receiving thread must have ended. Main thread, from vncCloseSession.
void vncFreePool(VncPool *pool);
