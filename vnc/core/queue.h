// The hand-off's steps on the library's side (queue.cpp): telling the viewer that there is
// something to take, for the receiving thread and the decode pool, which commit; and waking
// the receiving thread for what the viewer's side asks it to send.
#pragma once

#include "vnc.h"

// Tells the viewer (VncConnectSettings::notifyEvent and notifyFd) that an update is committed
// or the link has ended: once, until vncTakeUpdate takes it, so that a busy stream posts no
// more than one event at a time. Any thread; takes the session mutex.
void vncNotifyViewer(VncSession *session);

// Wakes the receiving thread's wait in live pace (nothing in frame pace): what the viewer
// queued or told goes out at once. Any thread.
void vncWakeReceiver(const VncSession *session);
