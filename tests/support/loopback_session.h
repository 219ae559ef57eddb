// Sessions opened on a server at 127.0.0.1 with the library's default settings: the default
// security order, no CA file, no known-hosts file and no trust question.
#pragma once

#include "vnc.h"

// The connect settings for 127.0.0.1:port.
VncConnectSettings loopbackSettings(int port, const char *methods = "raw", const char *password = "",
                                    int frameRate = 10);
// vncConnectSession and vncOpenSession with those settings.
int connectLoopback(VncSession *session, int port, const char *methods = "raw", const char *password = "",
                    int frameRate = 10);
int openLoopback(VncSession *session, int port, const char *methods = "raw", const char *password = "",
                 int frameRate = 10);
