// What a security type is and what its steps get: the kinds of a row's steps, its flags and
// the row itself, the choice a session makes (which rows it may use) and a list the server
// offers. For the types' files (each includes this, not the table), the table
// (security/security.h), the choice (security/choice.h) and the security phase
// (security/negotiate.h).
#pragma once

#include "vnc.h"

#include <cstddef>
#include <cstdint>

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

// The most rows a choice may name.
constexpr int kVncMostSecurityTypes = 16;

// The room for how the messages name the server (vncServerPlace, security/tls.h).
constexpr size_t kVncPlaceSize = 600;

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
