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

// The row of a -security word, or null.
static const VncSecurityType *findWord(const char *word, size_t length) {
    for (const VncSecurityType &row : kVncSecurityTypes)
        if (strlen(row.word) == length && strncasecmp(word, row.word, length) == 0)
            return &row;
    return nullptr;
}

const char *vncSecurityWord(int i) {
    return i >= 0 && i < kVncSecurityTypeCount ? kVncSecurityTypes[i].word : nullptr;
}

// Number i of an offer.
static uint32_t offered(const VncOffer *offer, int i) {
    const uint8_t *at = offer->numbers + size_t(offer->size) * size_t(i);
    return offer->size == kVeNCryptSubtypeSize ? getU32(at) : at[0];
}

static bool offers(const VncOffer *offer, uint32_t number) {
    for (int i = 0; i < offer->count; i++)
        if (offered(offer, i) == number)
            return true;
    return false;
}

// A type of its own (not one that a carrier's step chooses) that talks in the clear.
static bool inTheClear(const VncSecurityType *row) { return row->secure == nullptr && row->carry == nullptr; }

// The row of a type of its own, by its number; null for a carrier or an unknown number.
static const VncSecurityType *typeOfItsOwn(uint32_t number) {
    for (const VncSecurityType &row : kVncSecurityTypes)
        if (row.number == number && row.carry == nullptr)
            return &row;
    return nullptr;
}

static bool wanted(const VncSecurityChoice *choice, const VncSecurityType *row) {
    for (int i = 0; i < choice->count; i++)
        if (choice->wanted[i] == row)
            return true;
    return false;
}

static bool allowed(const VncSecurityChoice *choice, const VncSecurityType *row) {
    return wanted(choice, row) || (choice->clearAfter && inTheClear(row));
}

const VncSecurityType *vncFirstInTheClear(const VncOffer *offer) {
    bool subtypes = offer->size == kVeNCryptSubtypeSize;
    for (int i = 0; i < offer->count; i++) {
        uint32_t number = offered(offer, i);
        for (const VncSecurityType &row : kVncSecurityTypes)
            if (inTheClear(&row) && (subtypes ? row.subtype : uint32_t(row.number)) == number)
                return &row;
    }
    return nullptr;
}

const VncSecurityType *vncChooseOffered(const VncSecurityChoice *choice, const VncOffer *offer) {
    for (int i = 0; i < choice->count; i++) {
        const VncSecurityType *row = choice->wanted[i];
        if (row->subtype != 0 && offers(offer, row->subtype))
            return row;
    }
    return choice->clearAfter ? vncFirstInTheClear(offer) : nullptr;
}

// The type to answer a list of types with for row: its own number when the list has it,
// else, for a row that a carrier lists among its subtypes, the carrier's number. 0 when the
// list reaches it by neither.
static uint8_t typeFor(const VncSecurityType *row, const VncOffer *offer) {
    if (offers(offer, row->number))
        return row->number;
    if (row->subtype != 0)
        for (const VncSecurityType &carrier : kVncSecurityTypes)
            if (carrier.carry != nullptr && offers(offer, carrier.number))
                return carrier.number;
    return 0;
}

// The type to answer a 3.7 or later list with: the one that reaches the most wanted row;
// in the default order, else the first None or VNC authentication in the server's order,
// else the last type listed (which the open then refuses). 0 when there is none.
static uint8_t chooseType(const VncSecurityChoice *choice, const VncOffer *offer) {
    for (int i = 0; i < choice->count; i++)
        if (uint8_t type = typeFor(choice->wanted[i], offer))
            return type;
    if (!choice->clearAfter)
        return 0;
    if (const VncSecurityType *row = vncFirstInTheClear(offer))
        return row->number;
    return offer->count > 0 ? uint8_t(offered(offer, offer->count - 1)) : 0;
}

// The row that a type sent as the choice leads to: a carrier's step chooses among its
// subtypes; any other type is its own row, which the choice must allow.
static const VncSecurityType *rowOfType(VncSession *session, const VncSecurityChoice *choice, uint8_t type) {
    for (const VncSecurityType &row : kVncSecurityTypes)
        if (row.number == type && row.carry != nullptr)
            return row.carry(session, choice);
    const VncSecurityType *row = typeOfItsOwn(type);
    if (row == nullptr || !allowed(choice, row)) {
        vncFailOpen(session, kVncFailSecurity, "Security: Invalid.\n");
        return nullptr;
    }
    return row;
}

// A list's words' rows in its order, each once. 0 at a word that names no type, with the
// word in unknown.
static int parseList(const char *list, VncSecurityChoice *choice, char *unknown, size_t size) {
    choice->count = 0;
    for (const char *word = list;; word++) {
        size_t length = strcspn(word, ",");
        const VncSecurityType *row = findWord(word, length);
        if (row == nullptr) {
            if (unknown != nullptr && size > 0)
                snprintf(unknown, size, "%.*s", int(length), word);
            return 0;
        }
        if (!wanted(choice, row) && choice->count < kVncMostSecurityTypes)
            choice->wanted[choice->count++] = row;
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

// The rows of the flags, in the table's order.
static void takeRows(VncSecurityChoice *choice, unsigned flags) {
    choice->count = 0;
    for (const VncSecurityType &row : kVncSecurityTypes)
        if ((row.flags & flags) == flags && choice->count < kVncMostSecurityTypes)
            choice->wanted[choice->count++] = &row;
}

// The choice of the settings: the -security list; without one, for a server whose
// certificate is trusted (-x509ca, or a line in the known-hosts file) the rows that check
// one, so that a man in the middle cannot take the session into the clear or anonymous TLS;
// otherwise the default order. 0 after vncFailOpen: a word that names no type, a known-hosts
// file that cannot be read.
static int makeChoice(VncSession *session, const VncConnectSettings *settings, VncSecurityChoice *choice) {
    choice->clearAfter = false;
    snprintf(choice->refusal, sizeof choice->refusal, "Security: Invalid.\n");
    if (settings->securityList != nullptr && *settings->securityList != '\0') {
        char unknown[64];
        if (parseList(settings->securityList, choice, unknown, sizeof unknown))
            return 1;
        vncFailOpen(session, kVncFailSecurity, "Unknown security type \"%s\".\n", unknown);
        return 0;
    }
    const char *trusted = nullptr;
    char file[384] = "";
    if (settings->caFile != nullptr) {
        trusted = "-x509ca is given";
    } else if (settings->knownHostsFile != nullptr) {
        char error[512];
        int line = 0;
        VncKnownHost known = vncLookUpKnownHost(settings->knownHostsFile, vncKnownHostKey(settings), nullptr,
                                                &line, error, sizeof error);
        if (known == kVncHostUnreadable) {
            vncRefuseCertificate(session, settings, error);
            return 0;
        }
        if (known == kVncHostKnown) {
            snprintf(file, sizeof file, "it is trusted in %s", settings->knownHostsFile);
            trusted = file;
        }
    }
    if (trusted != nullptr) {
        takeRows(choice, kCertificate);
        char place[kVncPlaceSize];
        vncServerPlace(settings, place, sizeof place);
        snprintf(choice->refusal, sizeof choice->refusal,
                 "Security: %s must show its certificate (%s), but the server offers none.\n", place,
                 trusted);
        return 1;
    }
    takeRows(choice, kPreferred);
    choice->clearAfter = true;
    return 1;
}

int vncKeepWaitingReason(VncSession *session) {
    session->failureReason[0] = '\0';
    VncInternals *in = session->internals;
    in->receiveNoWait = 1;
    uint8_t length[4];
    int kept = 0;
    if (vncReceive(session, length, 4) == 4) {
        uint32_t size = getU32(length);
        if (size <= uint32_t(kWorkBufferSize - 1) &&
            vncReceive(session, session->workBuffer, int(size)) == int(size)) {
            snprintf(session->failureReason, sizeof session->failureReason, "%.*s", int(size),
                     reinterpret_cast<const char *>(session->workBuffer));
            kept = 1;
        }
    }
    in->receiveNoWait = 0;
    return kept;
}

int vncReadSecurityResult(VncSession *session) {
    uint8_t result[kSecurityResultSize];
    if (!vncReceiveOrFail(session, result, kSecurityResultSize, "Read error on security result.\n"))
        return 0;
    if (getU32(result) != kSecurityResultFailed)
        return 1;
    // From 3.8 on a reason follows; it is kept for the caller, the line stays the same.
    if (session->versionMinor >= 8)
        vncKeepWaitingReason(session);
    vncFailOpen(session, kVncFailPassword, "Could not authenticate\n");
    return 0;
}

int vncReadSecurityTypes(VncSession *session, const char *countText, const char *listText, VncOffer *offer) {
    uint8_t count;
    if (!vncReceiveOrFail(session, &count, 1, countText))
        return 0;
    if (count == 0) {
        vncKeepWaitingReason(session);
        vncFailOpen(session, kVncFailServerReason, "Server offered an empty list of security types.\n");
        return 0;
    }
    uint8_t *types = session->workBuffer;
    int received = count;
    if (listText != nullptr) {
        if (!vncReceiveOrFail(session, types, count, listText))
            return 0;
    } else {
        // A short list is not refused here: what arrived is chosen from, and an unusable
        // choice fails after it.
        received = vncReceive(session, types, count);
    }
    *offer = {types, received > 0 ? received : 0, 1};
    return 1;
}

// 3.7 and later: a count and a list of types; the client answers with its choice. The row
// chosen, or null after the failure.
static const VncSecurityType *chooseFromList(VncSession *session, const VncSecurityChoice *choice) {
    VncOffer offer;
    if (!vncReadSecurityTypes(
            session, "Read error on security type select. Expected 1 Byte for security type length.\n",
            nullptr, &offer))
        return nullptr;
    uint8_t type = chooseType(choice, &offer);
    session->securityType = type;
    if (type == 0 && !choice->clearAfter) {
        vncFailOpen(session, kVncFailSecurity, "%s", choice->refusal);
        return nullptr;
    }
    if (!vncSendOrFail(session, &type, 1, "Write error on security type selection.\n"))
        return nullptr;
    return rowOfType(session, choice, type);
}

// 3.3: the server decides and sends the type as a U32; 0 refuses the connection, with a
// reason after it. 3.3 has no types but the two in the clear.
static const VncSecurityType *readChosenType(VncSession *session, const VncSecurityChoice *choice) {
    uint8_t word[kSecurityWordSize];
    if (!vncReceiveOrFail(session, word, kSecurityWordSize, "Read error on security type read.\n"))
        return nullptr;
    session->securityType = word[3];
    if (getU32(word) == kSecurityInvalid) {
        vncKeepWaitingReason(session);
        vncFailOpen(session, kVncFailServerReason, "Security: Invalid.\n");
        return nullptr;
    }
    const VncSecurityType *row = typeOfItsOwn(word[3]);
    if (row == nullptr || !inTheClear(row) || !allowed(choice, row)) {
        vncFailOpen(session, kVncFailSecurity, "%s", choice->refusal);
        return nullptr;
    }
    return row;
}

// Whether what the session carries crosses the network unencrypted: its type has no TLS, and
// it does not go through a gateway's tunnel (an SSH link, which encrypts it).
static int carriesInTheClear(const VncSecurityType *row, const VncConnectSettings *settings) {
    return row->secure == nullptr && settings->via == nullptr;
}

int vncNegotiateSecurity(VncSession *session, const VncConnectSettings *settings) {
    VncSecurityChoice choice;
    if (!makeChoice(session, settings, &choice))
        return 0;
    const VncSecurityType *row =
        session->versionMinor >= 7 ? chooseFromList(session, &choice) : readChosenType(session, &choice);
    if (row == nullptr)
        return 0;
    session->internals->securityRow = row;
    session->unencrypted = carriesInTheClear(row, settings);
    if (row->secure != nullptr && !row->secure(session, settings, row))
        return 0;
    if (row->authenticate != nullptr && !row->authenticate(session, settings))
        return 0;
    // None as a type of its own has a SecurityResult from 3.8 on; every other type, and
    // None as VeNCrypt's subtype, has one always.
    bool bareNone =
        row->secure == nullptr && row->authenticate == nullptr && session->securityType == row->number;
    if (bareNone && session->versionMinor < 8)
        return 1;
    return vncReadSecurityResult(session);
}

int vncReconnectSecurity(const VncSession *session, const char *securityList, char *list, size_t size) {
    const VncSecurityType *row = session->internals != nullptr ? session->internals->securityRow : nullptr;
    if (row == nullptr || size == 0)
        return 0;
    // The types that check a certificate that the run allows: its list's, or all of them.
    VncSecurityChoice choice;
    if (securityList == nullptr || *securityList == '\0' || !parseList(securityList, &choice, nullptr, 0))
        takeRows(&choice, kCertificate);
    std::string words;
    if (!(row->flags & kCertificate))
        for (int i = 0; i < choice.count; i++)
            if (choice.wanted[i]->flags & kCertificate)
                words += std::string(choice.wanted[i]->word) + ",";
    words += row->word;
    return snprintf(list, size, "%s", words.c_str()) < int(size);
}
