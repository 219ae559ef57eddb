// How the messages of the security phase name the server, and the refusal of its
// certificate (tls.cpp): for TLS itself and the choice (security/choice.h), which refuses a
// server it cannot trust before TLS starts. TLS's own steps are named by the table alone.
#pragma once

#include "security/type.h"

#include <cstddef>

// How the messages name the server: "HOST:PORT", the host as typed and the server's own port,
// or "HOST:PORT via GATEWAY"; into text, cut to size bytes (kVncPlaceSize holds it).
void vncServerPlace(const VncConnectSettings *settings, char *text, size_t size);

// Fails the open as a certificate that is not trusted: "Certificate of PLACE is not trusted:
// REASON.\n".
void vncRefuseCertificate(VncSession *session, const VncConnectSettings *settings, const char *reason);
