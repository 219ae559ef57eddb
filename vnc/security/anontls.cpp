// Anonymous TLS (security type 18): inside TLS the server sends a list of types of its
// own, and None or VNC authentication is chosen from it in the server's order.
#include "core/log.h"
#include "io/reader.h"
#include "rfbproto.h"
#include "security/security.h"

int vncAuthenticateAnonymousTls(VncSession *session, const VncConnectSettings *settings) {
    uint8_t count;
    if (!vncReceiveOrFail(session, &count, 1, "Read error on the security types inside TLS.\n"))
        return 0;
    if (count == 0) {
        vncReadFailureReason(session);
        vncFailOpen(session, kVncFailServerReason, "Server offered an empty list of security types.\n");
        return 0;
    }
    uint8_t *types = session->workBuffer;
    if (!vncReceiveOrFail(session, types, count, "Read error on the security types inside TLS.\n"))
        return 0;
    uint8_t chosen = 0;
    for (int i = 0; i < count && chosen == 0; i++)
        if (types[i] == kSecurityNone || types[i] == kSecurityVncAuth)
            chosen = types[i];
    if (chosen == 0) {
        vncFailOpen(session, kVncFailSecurity, "Security: Invalid.\n");
        return 0;
    }
    session->securitySubtype = chosen;
    if (!vncSendOrFail(session, &chosen, 1, "Write error on security type selection.\n"))
        return 0;
    return chosen == kSecurityVncAuth ? vncAuthenticateVnc(session, settings) : 1;
}
