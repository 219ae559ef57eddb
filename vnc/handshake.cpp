// Opening a session: connect, the RFB handshake, pixel format, encodings, surfaces.
#include "internal.h"
int vncConnectSession(VncSession *, const char *, int, const char *, const char *, int) { return 0; }
int vncStartSession(VncSession *) { return 0; }
int vncOpenSession(VncSession *s, const char *h, int p, const char *m, const char *pw, int f) {
    return vncConnectSession(s, h, p, m, pw, f) && vncStartSession(s);
}
