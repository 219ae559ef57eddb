// The security phase of the handshake: from the server's offer (a list of types from 3.7 on,
// the server's own choice in 3.3) through the choice and the chosen type's steps to the
// SecurityResult.
#include "security/negotiate.h"

#include "core/internal.h"
#include "core/log.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "io/socket.h"
#include "rfbproto.h"
#include "security/choice.h"
#include "security/security.h"

#include <cstdio>

// Keeps the reason text of a refusal (U32 length, then the text) in session->failureReason,
// cut to fit, when it is waiting already: a server sends it together with the refusal, and
// one that does not is not waited for. One longer than the work buffer is not kept. 1 when
// one was kept.
static int keepWaitingReason(VncSession *session) {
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

// Reads the U32 SecurityResult; a failure keeps the 3.8 reason that came with it. 1: go on.
static int readSecurityResult(VncSession *session) {
    uint8_t result[kSecurityResultSize];
    if (!vncReceiveOrFail(session, result, kSecurityResultSize, "Read error on security result.\n"))
        return 0;
    if (getU32(result) != kSecurityResultFailed)
        return 1;
    // From 3.8 on a reason follows; it is kept for the caller, the line stays the same.
    if (session->versionMinor >= 8)
        keepWaitingReason(session);
    vncFailOpen(session, kVncFailPassword, "Could not authenticate\n");
    return 0;
}

int vncReadSecurityTypes(VncSession *session, const char *countText, const char *listText, VncOffer *offer) {
    uint8_t count;
    if (!vncReceiveOrFail(session, &count, 1, countText))
        return 0;
    if (count == 0) {
        keepWaitingReason(session);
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

// The row that a type sent as the choice leads to: a carrier's step chooses among its
// subtypes; any other type is its own row, which the choice must allow.
static const VncSecurityType *rowOfType(VncSession *session, const VncSecurityChoice *choice, uint8_t type) {
    for (int i = 0; i < kVncSecurityTypeCount; i++)
        if (kVncSecurityTypes[i].number == type && kVncSecurityTypes[i].carry != nullptr)
            return kVncSecurityTypes[i].carry(session, choice);
    const VncSecurityType *row = vncSecurityTypeOfItsOwn(type);
    if (row == nullptr || !vncChoiceAllows(choice, row)) {
        vncFailOpen(session, kVncFailSecurity, "Security: Invalid.\n");
        return nullptr;
    }
    return row;
}

// 3.7 and later: a count and a list of types; the client answers with its choice. The row
// chosen, or null after the failure.
static const VncSecurityType *chooseFromList(VncSession *session, const VncSecurityChoice *choice) {
    VncOffer offer;
    if (!vncReadSecurityTypes(
            session, "Read error on security type select. Expected 1 Byte for security type length.\n",
            nullptr, &offer))
        return nullptr;
    uint8_t type = vncChooseType(choice, &offer);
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
        keepWaitingReason(session);
        vncFailOpen(session, kVncFailServerReason, "Security: Invalid.\n");
        return nullptr;
    }
    const VncSecurityType *row = vncSecurityTypeOfItsOwn(word[3]);
    if (row == nullptr || !vncInTheClear(row) || !vncChoiceAllows(choice, row)) {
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
    if (!vncMakeSecurityChoice(session, settings, &choice))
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
    return readSecurityResult(session);
}
