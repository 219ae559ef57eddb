// The security types and their table: the rows and the kinds of their steps, the choice
// among what the server offers, the security phase of the handshake, the certificate's
// refusal and the known-hosts file. For the security files, the handshake, and the tests of
// the security phase.
#pragma once

#include "core/internal.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct VncSecurityType;
struct VncSecurityChoice;

// A security type's step before its inner authentication: starting TLS, say. 1 on success;
// 0 after vncFailOpen.
using VncSecure = int (*)(VncSession *session, const VncConnectSettings *settings,
                          const VncSecurityType *type);
// An inner authentication, run on the connection as the secure step left it, up to but not
// including the SecurityResult. 1 on success; 0 after vncFailOpen.
using VncAuthenticate = int (*)(VncSession *session, const VncConnectSettings *settings);
// The step of a type that carries others as its subtypes (VeNCrypt), once the client has
// chosen it: it reads the server's subtypes and takes the row of one. The row, or null after
// vncFailOpen.
using VncCarry = const VncSecurityType *(*)(VncSession *session, const VncSecurityChoice *choice);

// What the choice and the handshake do differently for a security type: bits of its row's
// flags.
enum VncSecurityFlag : unsigned {
    // In the order used when no -security list is given, before the clear.
    kVncSecurityPreferred = 1u << 0,
    // TLS with the server's certificate checked (against the CA file or the known-hosts
    // file): the only kind a server whose certificate is trusted may be spoken to with.
    kVncSecurityChecksCertificate = 1u << 1,
};

// One security type this client speaks. The table of them (security.cpp) is the one source
// of what the -security words, the usage text, the choice from the server's lists (its
// types, VeNCrypt's subtypes, the list inside type 18) and the handshake know of security.
// A new type is one file with its steps and one row.
struct VncSecurityType {
    const char *word;              // -security word, lower case, matched whole (case aside)
    const char *name;              // how the status line names it: "X509Vnc"
    uint8_t number;                // the type the server lists for it: its own, or its carrier's
    uint32_t subtype;              // its number in a carrier's list of subtypes; 0: none lists it
    unsigned flags;                // VncSecurityFlag bits
    VncCarry carry;                // its carrier's step (VeNCrypt's); null: number is the type itself
    VncSecure secure;              // null: the type talks in the clear
    VncAuthenticate authenticate;  // null: no inner authentication (None)
};
extern const VncSecurityType kVncSecurityTypes[];
extern const int kVncSecurityTypeCount;

// The most rows a choice may name.
constexpr int kVncMostSecurityTypes = 16;

// How the messages name the server (tls.cpp): "HOST:PORT", the host as typed and the server's
// own port, or "HOST:PORT via GATEWAY"; into text, cut to size bytes (kVncPlaceSize holds it).
constexpr size_t kVncPlaceSize = 600;
void vncServerPlace(const VncConnectSettings *settings, char *text, size_t size);

// The types a session may use. The settings' -security list gives them in its order; without
// one they are the preferred rows and then the clear, None or VNC authentication, whichever
// the server lists first; and without one for a server whose certificate is trusted (a
// known-hosts line, or -x509ca), only the rows that check a certificate.
struct VncSecurityChoice {
    const VncSecurityType *wanted[kVncMostSecurityTypes];  // the rows, most wanted first
    int count;                                             // rows in wanted
    bool clearAfter;                    // the default order: after wanted, the clear in the server's order
    char refusal[kVncPlaceSize + 512];  // the line of a server that offers none of them
};

// A list of security types or subtypes as the server sent it.
struct VncOffer {
    const uint8_t *numbers;  // count numbers, each size bytes, big-endian
    int count;               // numbers in the list
    int size;                // 1 for a list of types, 4 for VeNCrypt's subtypes
};
// The row that offer, a list of subtypes, gives choice: the most wanted row it has, else
// (the default order) the first in the clear. Null when it has none.
const VncSecurityType *vncChooseOffered(const VncSecurityChoice *choice, const VncOffer *offer);
// None or VNC authentication, whichever offer lists first: the rows that talk in the clear
// and are types of their own, by their subtype in a list of subtypes (numbers of 4 bytes),
// else by their number. Null when it lists neither.
const VncSecurityType *vncFirstInTheClear(const VncOffer *offer);

// Reads a list of security types: a U8 count, then the types into the work buffer. countText
// fails a count that does not come; listText a list cut short, or with null the list is
// taken as far as it came. An empty list is the server's refusal: the reason is kept when it
// came with it (vncKeepWaitingReason) and the open fails at once. 1 with offer set.
int vncReadSecurityTypes(VncSession *session, const char *countText, const char *listText, VncOffer *offer);

// The security phase of the handshake, after the version: the server's offer, the choice,
// the type's secure step and inner authentication, and the SecurityResult. 1 on success.
int vncNegotiateSecurity(VncSession *session, const VncConnectSettings *settings);
// Reads the U32 SecurityResult; a failure keeps the 3.8 reason that came with it. 1: go on.
int vncReadSecurityResult(VncSession *session);
// Keeps the reason text of a refusal (U32 length, then the text) in session->failureReason,
// cut to fit, when it is waiting already: a server sends it together with the refusal, and
// one that does not is not waited for. One longer than the work buffer is not kept. 1 when
// one was kept.
int vncKeepWaitingReason(VncSession *session);

// Fails the open as a certificate that is not trusted: "Certificate of PLACE is not trusted:
// REASON.\n" (tls.cpp).
void vncRefuseCertificate(VncSession *session, const VncConnectSettings *settings, const char *reason);

// The known-hosts file (knownhosts.cpp): one line a server, "KEY SHA256-HEX". A file that is
// not regular or is larger than this is refused, unread.
constexpr long kVncKnownHostsMost = 1 << 20;

// The key of the server's line: "HOST:PORT", the host as typed and the server's own port, or
// "HOST:PORT via GATEWAY" for a server reached through a gateway (whose host names a machine
// as the gateway sees it, which may be another than this side's). Made here alone.
std::string vncKnownHostKey(const VncConnectSettings *settings);

// What the known-hosts file says of a server's certificate.
enum VncKnownHost {
    kVncHostUnknown,     // no line for the key (or no file yet)
    kVncHostKnown,       // its line has this fingerprint (or, asked with none, it has a line)
    kVncHostChanged,     // its line has another one; *line is its number
    kVncHostUnreadable,  // the file exists but cannot be read, or is refused; error says why
};
// Looks key up in file: the line's fingerprint against fingerprint (null: any line counts).
VncKnownHost vncLookUpKnownHost(const char *file, const std::string &key, const char *fingerprint, int *line,
                                char *error, size_t errorSize);
// Adds the line of key (which the file must not have yet), writing the whole file anew
// through a temporary file and a rename: the file 0600, a folder it makes 0700. 1 on
// success; 0 with error.
int vncRememberHost(const char *file, const std::string &key, const char *fingerprint, char *error,
                    size_t errorSize);
