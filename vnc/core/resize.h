// The server's desktop layout as the session follows it, and the SetDesktopSize requests that
// -resize and the quit's restore make (the state is VncDesktopState, in core/desktop.h): for
// the ExtendedDesktopSize decoder, the dispatch and the receiving thread.
#pragma once

#include "core/desktop.h"

// Follows a desktop layout that an ExtendedDesktopSize rectangle brought, as reason and
// status say: the framebuffer takes its size, an answer to this client's request is counted
// (a refusal says so on standard output), and with -resize's size wanted the first layout
// decides whether to ask for it. 1, or 0 after logging (a size that cannot be made).
// Receiving thread.
int vncFollowDesktopLayout(VncSession *session, const VncDesktopLayout *layout, int reason, int status);

// At the end of each FramebufferUpdate: after the first, a session that wants a size from a
// server that has sent no layout says "Resize to WxH: the server cannot resize.\n".
// Receiving thread.
void vncDesktopAfterUpdate(VncSession *session);

// Makes a SetDesktopSize of layout wait for the receiving thread. Session mutex held.
void vncQueueDesktopRequest(VncSession *session, const VncDesktopLayout *layout);

// Whether the receiving thread sends at once, without waiting for the frame clock, after the
// message it handled: when a SetDesktopSize waits (with the update request that brings its
// answer), or when the answer to this client's request has just resized the session (the
// request for the new picture). Receiving thread.
int vncDesktopWantsRequest(VncSession *session);

// Sends the SetDesktopSize that waits, if one does. 1 when it went out or none waited; 0
// after a failed or short send, logged. Receiving thread (or the one that reads the session).
int vncSendDesktopRequest(VncSession *session);
