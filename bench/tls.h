// The replay server's TLS: VeNCrypt's TLSNone (anonymous TLS, no inner authentication) on
// the server's side, and the reads and writes of a connection that may run through it.
#pragma once

#include <cstddef>

// One client connection: its socket and, once started, its TLS session.
struct BenchPeer {
    int fd;           // the connected socket
    void *tls;        // the GnuTLS session (gnutls_session_t); null while in the clear
    void *anonymous;  // its anonymous credentials
};

// VeNCrypt after the client chose type 19: version 0.2 both ways, the subtype TLSNone offered
// and chosen, the go-ahead, and the anonymous TLS handshake. 1 on success; 0 after a line on
// standard error.
int benchStartTlsNone(BenchPeer *peer, int timeoutMs);

// benchReadExact and benchSendAll through the peer's TLS when it runs, else on its socket.
long benchPeerRead(BenchPeer *peer, void *buffer, size_t count, int timeoutMs);
int benchPeerSend(BenchPeer *peer, const void *data, size_t count);

// Sends TLS's closing alert, when TLS runs; reads go on through it.
void benchCloseTls(BenchPeer *peer);
// Frees the TLS session.
void benchEndTls(BenchPeer *peer);
