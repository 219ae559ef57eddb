// Plain authentication, only ever inside TLS: the user name and the password as they are.
#include "core/log.h"
#include "io/bytes.h"
#include "io/socket.h"
#include "rfbproto.h"
#include "security/type.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// U32 user length, U32 password length, the user's bytes, the password's bytes; all in one
// send, and the copy wiped once it is out.
int vncAuthenticatePlain(VncSession *session, const VncConnectSettings *settings) {
    const char *user = settings->userName != nullptr ? settings->userName : "";
    const char *password = settings->password != nullptr ? settings->password : "";
    size_t userLength = strlen(user), passwordLength = strlen(password);
    size_t length = kPlainHeaderSize + userLength + passwordLength;
    if (length > size_t(INT32_MAX)) {
        vncFailOpen(session, kVncFailLocal, "User name or password too long for Plain.\n");
        return 0;
    }
    auto *message = static_cast<uint8_t *>(malloc(length));
    if (message == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Out of memory for the Plain login.\n");
        return 0;
    }
    putU32(message, uint32_t(userLength));
    putU32(message + 4, uint32_t(passwordLength));
    // The texts go without their terminators.
    std::copy_n(user, userLength, message + kPlainHeaderSize);
    std::copy_n(password, passwordLength, message + kPlainHeaderSize + userLength);
    int sent = vncSendOrFail(session, message, int(length), "Write error on Plain login.\n");
    explicit_bzero(message, length);
    free(message);
    return sent;
}
