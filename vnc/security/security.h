// The security types and their table: the rows, the choice among what the server offers,
// the security phase of the handshake, each type's secure step and inner authentication,
// and the known-hosts file. For the security files, the handshake, and the tests of the
// security phase.
#pragma once

#include "core/internal.h"

#include <cstddef>
#include <cstdint>

struct VncSecurityType;

// A security type's step before its inner authentication: starting TLS, say. 1 on success;
// 0 after vncFailOpen.
using VncSecure = int (*)(VncSession *session, const VncConnectSettings *settings,
                          const VncSecurityType *type);
// An inner authentication, run on the connection as the secure step left it, up to but not
// including the SecurityResult. 1 on success; 0 after vncFailOpen.
using VncAuthenticate = int (*)(VncSession *session, const VncConnectSettings *settings);

// One security type this client speaks. The table of them (security.cpp) is what the
// -security words, the choice from the server's lists and the handshake read. A new type
// is one file with its steps and one row.
struct VncSecurityType {
    const char *word;              // -security word, lower case, matched whole (case aside)
    const char *name;              // how the status line names it: "X509Vnc"
    uint8_t number;                // the security type that carries it: 1, 2, 18 or 19
    uint32_t subtype;              // its VeNCrypt subtype; 0: VeNCrypt does not carry it
    bool preferred;                // in the order used when no list is given
    VncSecure secure;              // null: the type talks in the clear
    VncAuthenticate authenticate;  // null: no inner authentication (None)
};
extern const VncSecurityType kVncSecurityTypes[];
extern const int kVncSecurityTypeCount;

// The types a session may use, most wanted first: the settings' list, or without one the
// preferred rows, with the clear after them in the server's own order.
struct VncSecurityChoice {
    const VncSecurityType *allowed[16];  // the rows, in order of preference
    int count;                           // rows in allowed
    bool listed;                         // from a -security list (else the default order)
};

// The row of a -security word, or null.
const VncSecurityType *vncFindSecurityWord(const char *word, size_t length);
// The row of a top-level type (1, 2, 18) or a VeNCrypt subtype, or null.
const VncSecurityType *vncFindSecurityType(uint8_t number);
const VncSecurityType *vncFindSecuritySubtype(uint32_t subtype);
// Whether choice allows row.
bool vncSecurityAllowed(const VncSecurityChoice *choice, const VncSecurityType *row);

// The security phase of the handshake, after the version: the server's offer, the choice,
// the type's secure step and inner authentication, and the SecurityResult. 1 on success.
int vncNegotiateSecurity(VncSession *session, const VncConnectSettings *settings);
// VeNCrypt (type 19, already chosen): its version, the subtype list and choice and, for a
// TLS subtype, the go-ahead. The row chosen, or null after vncFailOpen.
const VncSecurityType *vncNegotiateVeNCrypt(VncSession *session, const VncSecurityChoice *choice);
// Reads the U32 SecurityResult; a failure reads the 3.8 reason that follows it. 1: go on.
int vncReadSecurityResult(VncSession *session);
// Reads a reason text (U32 length, then the text) into session->failureReason, cut to fit;
// one longer than the work buffer is not read. 1 when one was read.
int vncReadFailureReason(VncSession *session);

// The secure steps: TLS with anonymous key exchange only, and TLS with the server's
// certificate checked against the CA file or the known-hosts file (tls.cpp).
int vncSecureAnonymousTls(VncSession *session, const VncConnectSettings *settings,
                          const VncSecurityType *type);
int vncSecureX509Tls(VncSession *session, const VncConnectSettings *settings, const VncSecurityType *type);
// The inner authentications: VNC authentication's challenge and response (vncauth.cpp),
// Plain's user and password (plain.cpp), and type 18's own list of types (anontls.cpp).
int vncAuthenticateVnc(VncSession *session, const VncConnectSettings *settings);
int vncAuthenticatePlain(VncSession *session, const VncConnectSettings *settings);
int vncAuthenticateAnonymousTls(VncSession *session, const VncConnectSettings *settings);

// What the known-hosts file says of a host's certificate (knownhosts.cpp). A server reached
// through a gateway has a line of its own, "HOST:PORT via GATEWAY FINGERPRINT": the host
// names a machine as the gateway sees it, which may be another than this side's.
enum VncKnownHost {
    kVncHostUnknown,     // no line for HOST:PORT (or no file yet)
    kVncHostKnown,       // its line has this fingerprint
    kVncHostChanged,     // its line has another one; *line is its number
    kVncHostUnreadable,  // the file exists but cannot be read; error says why
};
// via: the gateway, null for none.
VncKnownHost vncLookUpKnownHost(const char *file, const char *host, int port, const char *via,
                                const char *fingerprint, int *line, char *error, size_t errorSize);
// Adds the line of HOST:PORT (via the gateway, when not null), which the file must not have
// yet, writing the whole file anew through a temporary file and a rename: the file 0600, a
// folder it makes 0700. 1 on success; 0 with error.
int vncRememberHost(const char *file, const char *host, int port, const char *via, const char *fingerprint,
                    char *error, size_t errorSize);
