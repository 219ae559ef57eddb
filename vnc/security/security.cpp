// The table of the security types this client speaks, the one place that says what each is:
// the -security words, the usage text, the choice and the security phase all read it.
#include "security/security.h"

#include "rfbproto.h"

#include <strings.h>

#include <cstring>

// Each type's steps are in files of their own: VeNCrypt's choice of a subtype (vencrypt.cpp),
// TLS anonymous or with the certificate checked (tls.cpp), VNC authentication (vncauth.cpp),
// Plain (plain.cpp) and type 18's list inside TLS (anontls.cpp).
const VncSecurityType *vncNegotiateVeNCrypt(VncSession *session, const VncSecurityChoice *choice);
int vncSecureAnonymousTls(VncSession *session, const VncConnectSettings *settings,
                          const VncSecurityType *type);
int vncSecureX509Tls(VncSession *session, const VncConnectSettings *settings, const VncSecurityType *type);
int vncAuthenticateVnc(VncSession *session, const VncConnectSettings *settings);
int vncAuthenticatePlain(VncSession *session, const VncConnectSettings *settings);
int vncAuthenticateAnonymousTls(VncSession *session, const VncConnectSettings *settings);

namespace {
constexpr unsigned kPreferred = kVncSecurityPreferred;
constexpr unsigned kCertificate = kVncSecurityChecksCertificate;
}  // namespace

// Most wanted first. Without a -security list the preferred rows are tried in this order,
// and after them the clear in the server's own order; for a server whose certificate is
// trusted, the rows that check a certificate alone. TLSPlain is used only when named: over
// anonymous TLS a man in the middle would get the login and its password, where TLSVnc gives
// away no more than a DES exchange. None and VNC authentication are types of their own and
// VeNCrypt's subtypes of the same numbers.
// clang-format off
const VncSecurityType kVncSecurityTypes[] = {
    {"x509vnc",   "X509Vnc",   kSecurityVeNCrypt, kVeNCryptX509Vnc,   kPreferred | kCertificate, vncNegotiateVeNCrypt, vncSecureX509Tls,      vncAuthenticateVnc},
    {"x509plain", "X509Plain", kSecurityVeNCrypt, kVeNCryptX509Plain, kPreferred | kCertificate, vncNegotiateVeNCrypt, vncSecureX509Tls,      vncAuthenticatePlain},
    {"x509none",  "X509None",  kSecurityVeNCrypt, kVeNCryptX509None,  kPreferred | kCertificate, vncNegotiateVeNCrypt, vncSecureX509Tls,      nullptr},
    {"tlsvnc",    "TLSVnc",    kSecurityVeNCrypt, kVeNCryptTlsVnc,    kPreferred,                vncNegotiateVeNCrypt, vncSecureAnonymousTls, vncAuthenticateVnc},
    {"tlsnone",   "TLSNone",   kSecurityVeNCrypt, kVeNCryptTlsNone,   kPreferred,                vncNegotiateVeNCrypt, vncSecureAnonymousTls, nullptr},
    {"anontls",   "TLS",       kSecurityTls,      0,                  kPreferred,                nullptr,              vncSecureAnonymousTls, vncAuthenticateAnonymousTls},
    {"tlsplain",  "TLSPlain",  kSecurityVeNCrypt, kVeNCryptTlsPlain,  0,                         vncNegotiateVeNCrypt, vncSecureAnonymousTls, vncAuthenticatePlain},
    {"vncauth",   "VncAuth",   kSecurityVncAuth,  kVeNCryptVncAuth,   0,                         nullptr,              nullptr,               vncAuthenticateVnc},
    {"none",      "None",      kSecurityNone,     kVeNCryptNone,      0,                         nullptr,              nullptr,               nullptr},
};
// clang-format on
const int kVncSecurityTypeCount = int(sizeof kVncSecurityTypes / sizeof kVncSecurityTypes[0]);

const VncSecurityType *vncFindSecurityWord(const char *word, size_t length) {
    for (const VncSecurityType &row : kVncSecurityTypes)
        if (strlen(row.word) == length && strncasecmp(word, row.word, length) == 0)
            return &row;
    return nullptr;
}

const char *vncSecurityWord(int i) {
    return i >= 0 && i < kVncSecurityTypeCount ? kVncSecurityTypes[i].word : nullptr;
}

const VncSecurityType *vncSecurityTypeOfItsOwn(uint32_t number) {
    for (const VncSecurityType &row : kVncSecurityTypes)
        if (row.number == number && row.carry == nullptr)
            return &row;
    return nullptr;
}
