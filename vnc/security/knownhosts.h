// The known-hosts file of trust on first use (knownhosts.cpp): the key of a server's line, its
// look-up and the line added. For TLS, which checks a certificate against it and remembers
// one, and the choice (security/choice.h), which asks whether a server is known.
#pragma once

#include "vnc.h"

#include <cstddef>
#include <string>

// The known-hosts file: one line a server, "KEY SHA256-HEX". A file that is not regular or is
// larger than this is refused, unread.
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
