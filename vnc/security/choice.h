// The choice of a security type (choice.cpp): which rows a session may use (the -security
// list, the default order, the rule for a trusted server) and which row or type a list the
// server offers gives it, from the table's rows alone. For the security phase
// (security/negotiate.h) and the types' steps that choose from a list of their own
// (VeNCrypt's subtypes, the list inside type 18).
#pragma once

#include "security/type.h"

#include <cstdint>

// The choice of the settings: the -security list; without one, for a server whose
// certificate is trusted (-x509ca, or a line in the known-hosts file) the rows that check
// one, so that a man in the middle cannot take the session into the clear or anonymous TLS;
// otherwise the default order. 0 after vncFailOpen: a word that names no type, a known-hosts
// file that cannot be read.
int vncMakeSecurityChoice(VncSession *session, const VncConnectSettings *settings, VncSecurityChoice *choice);

// Whether the choice may take a row: it names it, or it takes the clear after them.
bool vncChoiceAllows(const VncSecurityChoice *choice, const VncSecurityType *row);

// The type to answer a 3.7 or later list of types with: the one that reaches the most wanted
// row; in the default order, else the first None or VNC authentication in the server's order,
// else the last type listed (which the open then refuses). 0 when there is none.
uint8_t vncChooseType(const VncSecurityChoice *choice, const VncOffer *offer);

// The row that offer, a list of subtypes, gives choice: the most wanted row it has, else
// (the default order) the first in the clear. Null when it has none.
const VncSecurityType *vncChooseOffered(const VncSecurityChoice *choice, const VncOffer *offer);

// None or VNC authentication, whichever offer lists first: the rows that talk in the clear
// and are types of their own, by their subtype in a list of subtypes (numbers of 4 bytes),
// else by their number. Null when it lists neither.
const VncSecurityType *vncFirstInTheClear(const VncOffer *offer);
