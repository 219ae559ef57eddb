// The security types this client speaks, the choice among what the server offers, and the
// security phase of the handshake from the server's offer to the SecurityResult.
#include "security/security.h"

#include "core/log.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "io/socket.h"
#include "rfbproto.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

// Most wanted first. Without a -security list the rows marked preferred are tried in this
// order, and after them the clear in the server's own order. TLSPlain is used only when
// named: over anonymous TLS a man in the middle would get the login and its password, where
// TLSVnc gives away no more than a DES exchange.
// clang-format off
const VncSecurityType kVncSecurityTypes[] = {
    {"x509vnc",   "X509Vnc",   kSecurityVeNCrypt, kVeNCryptX509Vnc,   true,  vncSecureX509Tls,      vncAuthenticateVnc},
    {"x509plain", "X509Plain", kSecurityVeNCrypt, kVeNCryptX509Plain, true,  vncSecureX509Tls,      vncAuthenticatePlain},
    {"x509none",  "X509None",  kSecurityVeNCrypt, kVeNCryptX509None,  true,  vncSecureX509Tls,      nullptr},
    {"tlsvnc",    "TLSVnc",    kSecurityVeNCrypt, kVeNCryptTlsVnc,    true,  vncSecureAnonymousTls, vncAuthenticateVnc},
    {"tlsnone",   "TLSNone",   kSecurityVeNCrypt, kVeNCryptTlsNone,   true,  vncSecureAnonymousTls, nullptr},
    {"anontls",   "TLS",       kSecurityTls,      0,                  true,  vncSecureAnonymousTls, vncAuthenticateAnonymousTls},
    {"tlsplain",  "TLSPlain",  kSecurityVeNCrypt, kVeNCryptTlsPlain,  false, vncSecureAnonymousTls, vncAuthenticatePlain},
    {"vncauth",   "VncAuth",   kSecurityVncAuth,  kSecurityVncAuth,   false, nullptr,               vncAuthenticateVnc},
    {"none",      "None",      kSecurityNone,     kSecurityNone,      false, nullptr,               nullptr},
};
// clang-format on
const int kVncSecurityTypeCount = int(sizeof kVncSecurityTypes / sizeof kVncSecurityTypes[0]);

const VncSecurityType *vncFindSecurityWord(const char *word, size_t length) {
    for (const VncSecurityType &row : kVncSecurityTypes)
        if (strlen(row.word) == length && strncasecmp(word, row.word, length) == 0)
            return &row;
    return nullptr;
}

const VncSecurityType *vncFindSecurityType(uint8_t number) {
    for (const VncSecurityType &row : kVncSecurityTypes)
        if (row.number == number && row.number != kSecurityVeNCrypt)
            return &row;
    return nullptr;
}

const VncSecurityType *vncFindSecuritySubtype(uint32_t subtype) {
    for (const VncSecurityType &row : kVncSecurityTypes)
        if (row.subtype == subtype && subtype != 0)
            return &row;
    return nullptr;
}

bool vncSecurityAllowed(const VncSecurityChoice *choice, const VncSecurityType *row) {
    for (int i = 0; i < choice->count; i++)
        if (choice->allowed[i] == row)
            return true;
    return false;
}

// The choice that a list makes: its words' rows in its order, each once. 0 at a word that
// names no type, with the word in unknown.
static int parseList(const char *list, VncSecurityChoice *choice, char *unknown, size_t size) {
    choice->count = 0;
    choice->listed = list != nullptr && *list != '\0';
    if (!choice->listed) {
        for (const VncSecurityType &row : kVncSecurityTypes)
            if (row.preferred || row.secure == nullptr)
                choice->allowed[choice->count++] = &row;
        return 1;
    }
    for (const char *word = list;; word++) {
        size_t length = strcspn(word, ",");
        const VncSecurityType *row = vncFindSecurityWord(word, length);
        if (row == nullptr) {
            if (unknown != nullptr && size > 0)
                snprintf(unknown, size, "%.*s", int(length), word);
            return 0;
        }
        if (!vncSecurityAllowed(choice, row))
            choice->allowed[choice->count++] = row;
        word += length;
        if (*word == '\0')
            return 1;
    }
}

int vncCheckSecurityList(const char *list, char *unknown, size_t size) {
    // A list as a user gives it names at least one type.
    VncSecurityChoice choice;
    return parseList(list != nullptr && *list != '\0' ? list : ",", &choice, unknown, size);
}

static bool offers(const uint8_t *types, int count, uint8_t type) {
    return memchr(types, type, size_t(count)) != nullptr;
}

// The type to answer a 3.7 or later list with. Without a -security list: the TLS that the
// server offers (VeNCrypt before type 18), else the first None or VNC authentication in the
// server's order, else the last type listed. With one: the top-level type that carries the
// most wanted word the server can give, or 0 when there is none.
static uint8_t chooseType(const VncSecurityChoice *choice, const uint8_t *types, int count) {
    if (!choice->listed) {
        if (offers(types, count, kSecurityVeNCrypt))
            return kSecurityVeNCrypt;
        if (offers(types, count, kSecurityTls))
            return kSecurityTls;
        uint8_t chosen = 0;
        for (int i = 0; i < count; i++) {
            chosen = types[i];
            if (chosen == kSecurityNone || chosen == kSecurityVncAuth)
                break;
        }
        return chosen;
    }
    for (int i = 0; i < choice->count; i++) {
        const VncSecurityType *row = choice->allowed[i];
        if (row->number != kSecurityVeNCrypt && offers(types, count, row->number))
            return row->number;
        if (row->subtype != 0 && offers(types, count, kSecurityVeNCrypt))
            return kSecurityVeNCrypt;
    }
    return 0;
}

int vncReadFailureReason(VncSession *session) {
    uint8_t length[4];
    session->failureReason[0] = '\0';
    if (vncReceive(session, length, 4) != 4)
        return 0;
    uint32_t size = getU32(length);
    if (size > uint32_t(kWorkBufferSize - 1) ||
        vncReceive(session, session->workBuffer, int(size)) != int(size))
        return 0;
    snprintf(session->failureReason, sizeof session->failureReason, "%.*s", int(size),
             reinterpret_cast<const char *>(session->workBuffer));
    return 1;
}

int vncReadSecurityResult(VncSession *session) {
    uint8_t result[kSecurityResultSize];
    if (!vncReceiveOrFail(session, result, kSecurityResultSize, "Read error on security result.\n"))
        return 0;
    if (getU32(result) != kSecurityResultFailed)
        return 1;
    // From 3.8 on a reason follows; it is kept for the caller, the line stays the same.
    if (session->versionMinor >= 8)
        vncReadFailureReason(session);
    vncFailOpen(session, kVncFailPassword, "Could not authenticate\n");
    return 0;
}

// 3.7 and later: a count and a list of types; the client answers with its choice. The row
// chosen, or null after the failure.
static const VncSecurityType *chooseFromList(VncSession *session, const VncSecurityChoice *choice) {
    uint8_t count;
    if (!vncReceiveOrFail(session, &count, 1,
                          "Read error on security type select. Expected 1 Byte for security type length.\n"))
        return nullptr;
    if (count == 0) {
        vncReadFailureReason(session);
        vncFailOpen(session, kVncFailServerReason, "Server offered an empty list of security types.\n");
        return nullptr;
    }
    // A short list is not refused here: what arrived is chosen from, and an unusable
    // choice fails below.
    int received = vncReceive(session, session->workBuffer, count);
    uint8_t type = chooseType(choice, session->workBuffer, received > 0 ? received : 0);
    session->securityType = type;
    if (type == 0 && choice->listed) {
        vncFailOpen(session, kVncFailSecurity, "Security: Invalid.\n");
        return nullptr;
    }
    if (!vncSendOrFail(session, &type, 1, "Write error on security type selection.\n"))
        return nullptr;
    if (type == kSecurityVeNCrypt)
        return vncNegotiateVeNCrypt(session, choice);
    const VncSecurityType *row = vncFindSecurityType(type);
    if (row == nullptr || !vncSecurityAllowed(choice, row)) {
        vncFailOpen(session, kVncFailSecurity, "Security: Invalid.\n");
        return nullptr;
    }
    return row;
}

// 3.3: the server decides and sends the type as a U32; 0 refuses the connection, with a
// reason after it.
static const VncSecurityType *readChosenType(VncSession *session, const VncSecurityChoice *choice) {
    uint8_t word[kSecurityWordSize];
    if (!vncReceiveOrFail(session, word, kSecurityWordSize, "Read error on security type read.\n"))
        return nullptr;
    session->securityType = word[3];
    if (getU32(word) == kSecurityInvalid) {
        vncReadFailureReason(session);
        vncFailOpen(session, kVncFailServerReason, "Security: Invalid.\n");
        return nullptr;
    }
    const VncSecurityType *row =
        session->securityType == kSecurityNone || session->securityType == kSecurityVncAuth
            ? vncFindSecurityType(uint8_t(session->securityType))
            : nullptr;
    if (row == nullptr || !vncSecurityAllowed(choice, row)) {
        vncFailOpen(session, kVncFailSecurity, "Security: Invalid.\n");
        return nullptr;
    }
    return row;
}

int vncNegotiateSecurity(VncSession *session, const VncConnectSettings *settings) {
    VncSecurityChoice choice;
    char unknown[64];
    if (!parseList(settings->securityList, &choice, unknown, sizeof unknown)) {
        vncFailOpen(session, kVncFailSecurity, "Unknown security type \"%s\".\n", unknown);
        return 0;
    }
    const VncSecurityType *row =
        session->versionMinor >= 7 ? chooseFromList(session, &choice) : readChosenType(session, &choice);
    if (row == nullptr)
        return 0;
    if (row->secure != nullptr && !row->secure(session, settings, row))
        return 0;
    if (row->authenticate != nullptr && !row->authenticate(session, settings))
        return 0;
    // Every type but None has a SecurityResult; None has one from 3.8 on.
    if (session->securityType == kSecurityNone && session->versionMinor < 8)
        return 1;
    return vncReadSecurityResult(session);
}
