// The pace of what a session sends: live pace's state (VncPaceState, a session's
// VncInternals::pace: the wake of the receiving thread's wait, continuous updates, the fence
// answers that wait for the next send, the pointer motion a newer one replaces), its set-up at
// the open, and the update request of a thread that drives the stream itself. For internal.h,
// which holds the record, the receiving thread, the dispatch (continuous updates and fences),
// the queue and the open.
#pragma once

#include "vnc.h"

#include <cstdint>

// Room for the fence answers that live pace sends together: a few of the largest.
constexpr int kVncAnswerBytes = 4 * (9 + 64);

// What the server has said of continuous updates (VncPaceState::continuous).
enum VncContinuous {
    kVncContinuousUnknown = 0,  // nothing: the session asks with update requests
    kVncContinuousOff,          // EndOfContinuousUpdates came: the server has them, and they are off
    kVncContinuousOn,           // this client turned them on for its area
};

// Live pace and the extensions that go with it (thread.cpp, dispatch.cpp, queue.cpp). The
// receiving thread's, but for what is marked mutex.
struct VncPaceState {
    int live;              // kVncPaceLive: input at once, one request at a time or continuous updates
    int continuousListed;  // SetEncodings listed continuous updates and fences: 150 and 248 are messages
    int continuous;        // a VncContinuous: what the server said of continuous updates
    int wakeFd;            // live pace: an eventfd that the queue calls and vncSetViewRect write, in
                           // the receiving thread's wait with the socket; -1: none
    int pointerTail;       // live pace: where in outBuffer a queued motion lies that a newer one
                           // replaces, -1 none; guarded by mutex
    int pointerMask;       // buttons of the last pointer event queued (0 before the first); guarded by mutex
    uint8_t answers[kVncAnswerBytes];  // live pace: fence answers not sent yet, to go with the next send
    int answerLength;                  // bytes in answers
    int answersFailed;                 // their send before a receive failed and was logged: the stream
                                       // ends there, and nothing after it is logged
};

// Gives a prepared record the settings' pace and the viewer's notification: in live pace
// the wake descriptor of the receiving thread's wait (session.cpp). 1 on success; 0 after
// vncFailOpen.
int vncSetPace(VncSession *session, const VncConnectSettings *settings);

// Sends the fence answers that live pace keeps (VncPaceState::answers), if any (dispatch.cpp).
// 1 when they went out; 0 after "vncClientThread: Write error on fence.\n". Receiving thread.
int vncSendAnswers(VncSession *session);

// Whether the fence answers live pace keeps may wait while the server's next messages are
// handled (dispatch.cpp): 0 when one of them answers a fence with BlockAfter or SyncNext, whose
// answer must be sent before anything after it but another fence is handled. Receiving thread.
int vncAnswersMayWait(const VncSession *session);

// Sends the next update request (thread.cpp). One for the whole framebuffer (after open or a
// resize) is sent once as it was built; every one after it is incremental, for the whole
// framebuffer or the viewer's view (vncSetViewRect, read under the mutex), and none is sent
// while the view lies wholly outside the framebuffer. 1 when it went out or none was due; 0
// when the send failed or was short. The receiving thread sends each request in one send
// with the queued input before it; this one is for a thread that drives the stream itself
// (the benchmark). The thread that reads the session.
int vncRequestUpdate(VncSession *session);
