// Anonymous TLS (security type 18): inside TLS the server sends a list of types of its
// own, and None or VNC authentication is chosen from it in the server's order.
#include "core/log.h"
#include "io/reader.h"
#include "rfbproto.h"
#include "security/choice.h"
#include "security/negotiate.h"
#include "security/type.h"

int vncAuthenticateAnonymousTls(VncSession *session, const VncConnectSettings *settings) {
    const char *readError = "Read error on the security types inside TLS.\n";
    VncOffer offer;
    if (!vncReadSecurityTypes(session, readError, readError, &offer))
        return 0;
    const VncSecurityType *row = vncFirstInTheClear(&offer);
    if (row == nullptr) {
        vncFailOpen(session, kVncFailSecurity, "Security: Invalid.\n");
        return 0;
    }
    uint8_t chosen = row->number;
    session->securitySubtype = chosen;
    if (!vncSendOrFail(session, &chosen, 1, "Write error on security type selection.\n"))
        return 0;
    return row->authenticate == nullptr || row->authenticate(session, settings);
}
