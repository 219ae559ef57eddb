// VNC authentication on the connection: the server's 16-byte challenge and the DES response
// made from the password.
#include "core/log.h"
#include "io/reader.h"
#include "io/socket.h"
#include "rfbproto.h"
#include "security/type.h"

int vncAuthenticateVnc(VncSession *session, const VncConnectSettings *settings) {
    uint8_t challenge[kVncAuthChallengeSize];
    uint8_t response[kVncAuthChallengeSize];
    if (!vncReceiveOrFail(session, challenge, kVncAuthChallengeSize, "Read error on security handshaking.\n"))
        return 0;
    vncAuthResponse(challenge, settings->password != nullptr ? settings->password : "", response);
    return vncSendOrFail(session, response, kVncAuthChallengeSize, "Write error on security response.\n");
}
