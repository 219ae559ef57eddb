// VeNCrypt (security type 19): its version, the subtype list and the client's choice, and
// the server's go-ahead before a TLS subtype's handshake.
#include "core/log.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "io/socket.h"
#include "rfbproto.h"
#include "security/choice.h"
#include "security/type.h"

#include <cstdint>

const VncSecurityType *vncNegotiateVeNCrypt(VncSession *session, const VncSecurityChoice *choice) {
    uint8_t version[2];
    if (!vncReceiveOrFail(session, version, 2, "Read error on VeNCrypt version.\n"))
        return nullptr;
    if (version[0] != kVeNCryptMajor || version[1] != kVeNCryptMinor) {
        vncFailOpen(session, kVncFailSecurity, "Security: the server's VeNCrypt version is %d.%d, not 0.2.\n",
                    version[0], version[1]);
        return nullptr;
    }
    if (!vncSendOrFail(session, version, 2, "Write error on VeNCrypt version.\n"))
        return nullptr;
    uint8_t ack;
    if (!vncReceiveOrFail(session, &ack, 1, "Read error on VeNCrypt version ack.\n"))
        return nullptr;
    if (ack != kVeNCryptVersionAccepted) {
        vncFailOpen(session, kVncFailSecurity, "Security: the server refused VeNCrypt version 0.2.\n");
        return nullptr;
    }
    uint8_t count;
    if (!vncReceiveOrFail(session, &count, 1, "Read error on VeNCrypt subtype count.\n"))
        return nullptr;
    // 255 subtypes of 4 bytes fit the work buffer.
    uint8_t *subtypes = session->workBuffer;
    if (!vncReceiveOrFail(session, subtypes, kVeNCryptSubtypeSize * count,
                          "Read error on VeNCrypt subtypes.\n"))
        return nullptr;
    // Without a TLS subtype that the choice allows, the default order takes VNC
    // authentication or None, whichever the list has first: the server offers nothing better.
    const VncOffer offer = {subtypes, count, kVeNCryptSubtypeSize};
    const VncSecurityType *row = vncChooseOffered(choice, &offer);
    if (row == nullptr) {
        vncFailOpen(session, kVncFailSecurity, "%s", choice->refusal);
        return nullptr;
    }
    session->securitySubtype = int(row->subtype);
    uint8_t chosen[kVeNCryptSubtypeSize];
    putU32(chosen, row->subtype);
    if (!vncSendOrFail(session, chosen, kVeNCryptSubtypeSize, "Write error on VeNCrypt subtype choice.\n"))
        return nullptr;
    // Only the subtypes that start TLS wait for the server's go-ahead.
    if (row->secure == nullptr)
        return row;
    if (!vncReceiveOrFail(session, &ack, 1, "Read error on VeNCrypt subtype ack.\n"))
        return nullptr;
    if (ack != kVeNCryptGoAhead) {
        vncFailOpen(session, kVncFailSecurity, "Security: the server refused the VeNCrypt subtype %s.\n",
                    row->name);
        return nullptr;
    }
    return row;
}
