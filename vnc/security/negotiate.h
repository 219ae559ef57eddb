// The security phase of the handshake (negotiate.cpp): the server's offer read, the choice
// answered, the chosen type's steps run and the SecurityResult read. For the handshake, and
// for a type's step that reads a list of types of its own (type 18's, inside TLS).
#pragma once

#include "security/type.h"

// The security phase, after the version: the server's offer, the choice, the type's secure
// step and inner authentication, and the SecurityResult. 1 on success.
int vncNegotiateSecurity(VncSession *session, const VncConnectSettings *settings);

// Reads a list of security types: a U8 count, then the types into the work buffer. countText
// fails a count that does not come; listText a list cut short, or with null the list is
// taken as far as it came. An empty list is the server's refusal: the reason is kept when it
// came with it, in session->failureReason, and the open fails at once. 1 with offer set.
int vncReadSecurityTypes(VncSession *session, const char *countText, const char *listText, VncOffer *offer);
