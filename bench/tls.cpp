// The replay server's side of VeNCrypt TLSNone with GnuTLS, and reads and writes through it.
#include "tls.h"

#include "net.h"

#include <gnutls/gnutls.h>
#include <poll.h>

#include <cstdint>
#include <cstdio>

// Negotiates the security subtype in the clear, runs an anonymous TLS handshake on the same
// socket, and then carries reads and writes through the resulting session. The session pointer in
// the peer is the shared state: while it is null, reads and writes go straight to the socket. A
// connection ends with benchCloseTls, further reads if wanted, and then benchEndTls.
static gnutls_session_t sessionOf(const BenchPeer *peer) { return static_cast<gnutls_session_t>(peer->tls); }

int benchStartTlsNone(BenchPeer *peer, int timeoutMs) {
    const uint8_t version[] = {0, 2}, accepted[] = {0}, subtypes[] = {1, 0, 0, 1, 1}, goAhead[] = {1};
    uint8_t got[4];
    // Order matters, since each reply answers the message before it. The subtype list is a count
    // of 1 and then the big-endian number 0, 0, 1, 1 (257), which the client must echo exactly.
    if (!benchSendAll(peer->fd, version, sizeof version) ||
        benchReadExact(peer->fd, got, 2, timeoutMs) != 2 || got[0] != 0 || got[1] != 2 ||
        !benchSendAll(peer->fd, accepted, sizeof accepted) ||
        !benchSendAll(peer->fd, subtypes, sizeof subtypes) ||
        benchReadExact(peer->fd, got, 4, timeoutMs) != 4 || got[0] != 0 || got[1] != 0 || got[2] != 1 ||
        got[3] != 1 || !benchSendAll(peer->fd, goAhead, 1)) {
        fprintf(stderr, "bench-replay-server: VeNCrypt negotiation failed\n");
        return 0;
    }
    gnutls_session_t session = nullptr;
    gnutls_anon_server_credentials_t anonymous = nullptr;
    int result = gnutls_init(&session, GNUTLS_SERVER);
    // Stored before the result is checked, so that benchEndTls can release the session after a
    // failed start too.
    peer->tls = session;
    if (result == 0)
        result = gnutls_anon_allocate_server_credentials(&anonymous);
    peer->anonymous = anonymous;
    if (result == 0)
        result = gnutls_anon_set_server_known_dh_params(anonymous, GNUTLS_SEC_PARAM_MEDIUM);
    if (result == 0)
        result = gnutls_credentials_set(session, GNUTLS_CRD_ANON, anonymous);
    // NORMAL leaves out anonymous key exchange, so without the two additions the credentials set
    // above could not be used.
    if (result == 0)
        result = gnutls_priority_set_direct(session, "NORMAL:+ANON-ECDH:+ANON-DH", nullptr);
    if (result == 0) {
        gnutls_transport_set_int(session, peer->fd);
        gnutls_handshake_set_timeout(session, unsigned(timeoutMs));
        // Non-fatal results, such as an interruption or a warning alert, resume the handshake.
        do {
            result = gnutls_handshake(session);
        } while (result < 0 && gnutls_error_is_fatal(result) == 0);
    }
    if (result < 0) {
        fprintf(stderr, "bench-replay-server: TLS handshake failed: %s\n", gnutls_strerror(result));
        return 0;
    }
    return 1;
}

long benchPeerRead(BenchPeer *peer, void *buffer, size_t count, int timeoutMs) {
    if (peer->tls == nullptr)
        return benchReadExact(peer->fd, buffer, count, timeoutMs);
    auto *p = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count) {
        // Bytes GnuTLS has already decrypted no longer show on the socket, so polling then could
        // wait for data already here. The timeout covers each wait, not the whole read, and a
        // negative one blocks in the receive.
        if (gnutls_record_check_pending(sessionOf(peer)) == 0 && timeoutMs >= 0) {
            pollfd entry = {peer->fd, POLLIN, 0};
            if (poll(&entry, 1, timeoutMs) <= 0)
                break;
        }
        ssize_t got = gnutls_record_recv(sessionOf(peer), p + done, count - done);
        if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED)
            continue;
        // An error after some bytes returns the short count instead.
        if (got < 0 && done == 0)
            return got == GNUTLS_E_PREMATURE_TERMINATION ? 0 : -1;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return long(done);
}

int benchPeerSend(BenchPeer *peer, const void *data, size_t count) {
    if (peer->tls == nullptr)
        return benchSendAll(peer->fd, data, count);
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t sent = 0; sent < count;) {
        // One call takes at most one record, so larger data needs several rounds.
        ssize_t n = gnutls_record_send(sessionOf(peer), p + sent, count - sent);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n <= 0)
            return 0;
        sent += size_t(n);
    }
    return 1;
}

void benchCloseTls(BenchPeer *peer) {
    if (peer->tls != nullptr)
        gnutls_bye(sessionOf(peer), GNUTLS_SHUT_WR);
}

void benchEndTls(BenchPeer *peer) {
    // The session refers to the credentials without copying them, so it goes first.
    if (peer->tls != nullptr)
        gnutls_deinit(sessionOf(peer));
    if (peer->anonymous != nullptr)
        gnutls_anon_free_server_credentials(static_cast<gnutls_anon_server_credentials_t>(peer->anonymous));
    peer->tls = nullptr;
    peer->anonymous = nullptr;
}
