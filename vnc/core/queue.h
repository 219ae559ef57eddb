// The hand-off's step on the library's side (queue.cpp): telling the viewer that there is
// something to take. For the receiving thread and the decode pool, which commit.
#pragma once

#include "vnc.h"

// Tells the viewer (VncConnectSettings::notifyEvent and notifyFd) that an update is committed
// or the link has ended: once, until vncTakeUpdate takes it, so that a busy stream posts no
// more than one event at a time. Any thread; takes the session mutex.
void vncNotifyViewer(VncSession *session);
