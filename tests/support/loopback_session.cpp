// Loopback connect settings and the opens that use them.
#include "loopback_session.h"

#include "core/internal.h"

// Starts from value-initialised settings, so fields not assigned here keep their defaults.
// connectLoopback and openLoopback build the same settings and differ only in the library call;
// each passes the address of a local that lives until that call returns, and hands back its result
// unchanged.
VncConnectSettings loopbackSettings(int port, const char *methods, const char *password, int frameRate) {
    VncConnectSettings settings{};
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.methodList = methods;
    settings.password = password;
    settings.frameRate = frameRate;
    return settings;
}

int connectLoopback(VncSession *session, int port, const char *methods, const char *password, int frameRate) {
    VncConnectSettings settings = loopbackSettings(port, methods, password, frameRate);
    return vncConnectSession(session, &settings);
}

int openLoopback(VncSession *session, int port, const char *methods, const char *password, int frameRate) {
    VncConnectSettings settings = loopbackSettings(port, methods, password, frameRate);
    return vncOpenSession(session, &settings);
}
