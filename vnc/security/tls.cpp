// TLS under the session: the handshake, anonymous or with the server's certificate checked
// (against a CA file, or trusted on first use through the known-hosts file and the trust
// question), the "Security: ..." line, and the transport that carries every byte after it.
#include "security/tls.h"

#include "core/internal.h"
#include "core/log.h"
#include "io/socket.h"
#include "rfbproto.h"
#include "security/knownhosts.h"
#include "security/type.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

// What the system's default priorities are narrowed by. The floor for every type: TLS 1.2 or
// later, and key exchanges with forward secrecy (ephemeral DH or ECDH, or TLS 1.3's), so
// that a recorded session cannot be read with the server's key later.
//
// With a certificate: no TLS 1.0 or 1.1, and no static RSA key exchange.
static const char *const kX509Floor = "-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1:-RSA";
// Anonymous key exchange alone, in TLS 1.2: Xtigervnc fails a client that offers certificate
// suites as well, and anonymous suites exist up to TLS 1.2 only. Anonymous DH comes first:
// its suites are AES-GCM, where anonymous ECDH has only CBC with HMAC-SHA1, whose cost on a
// busy stream is about three times AES-GCM's; a server without DH takes ECDH.
static const char *const kAnonymousFloor = "-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ANON-DH:+ANON-ECDH";

constexpr int kSha256Size = 32;

// TLS asks for a record's header and then for its body; taken from the socket through this
// buffer, a busy stream costs one receive per several records rather than two per record.
// It is as large as the session's receive buffer, so what that holds past the go-ahead fits.
constexpr size_t kTlsInputSize = kVncReceiveBufferSize;

// A session's TLS: made when its handshake starts, released once by vncCloseSession.
struct TlsState {
    gnutls_session_t tls;                           // the TLS session; null until made
    gnutls_anon_client_credentials_t anonymous;     // anonymous subtypes' credentials, or null
    gnutls_certificate_credentials_t certificates;  // x509 subtypes' credentials, or null
    uint8_t *input;     // kTlsInputSize bytes of the socket's stream, handed to TLS as it asks
    size_t inputStart;  // offset of the first byte not handed to TLS yet
    size_t inputEnd;    // offset after the last byte received
};

static TlsState *stateOf(const VncSession *session) {
    return static_cast<TlsState *>(session->internals->transportState);
}

// TLS reads the socket through the plain transport, so its receives are counted and stop
// once teardown asks, as every other receive does.
static ssize_t pullBytes(gnutls_transport_ptr_t pointer, void *buffer, size_t count) {
    auto *session = static_cast<VncSession *>(pointer);
    TlsState *state = stateOf(session);
    if (state->inputStart == state->inputEnd) {
        long got = kVncPlainTransport.receive(session, state->input, kTlsInputSize);
        if (got <= 0)
            return got;
        state->inputStart = 0;
        state->inputEnd = size_t(got);
    }
    size_t n = state->inputEnd - state->inputStart;
    n = n < count ? n : count;
    memcpy(buffer, state->input + state->inputStart, n);
    state->inputStart += n;
    return ssize_t(n);
}

// A whole flight of TLS records in one send: record after record in sends of their own
// would wait for the server's delayed acknowledgement each time.
static ssize_t pushVector(gnutls_transport_ptr_t pointer, const giovec_t *pieces, int count) {
    auto *session = static_cast<VncSession *>(pointer);
    msghdr message{};
    message.msg_iov = const_cast<iovec *>(reinterpret_cast<const iovec *>(pieces));
    message.msg_iovlen = size_t(count);
    ssize_t sent = sendmsg(session->socketFd, &message, MSG_NOSIGNAL);
    if (sent < 0)
        vncNoteSystemError(session, errno);
    return sent;
}

static int waitForBytes(gnutls_transport_ptr_t pointer, unsigned int milliseconds) {
    auto *session = static_cast<VncSession *>(pointer);
    TlsState *state = stateOf(session);
    if (state->inputStart < state->inputEnd)
        return 1;
    pollfd entry = {session->socketFd, POLLIN, 0};
    int timeout = milliseconds == GNUTLS_INDEFINITE_TIMEOUT ? -1 : int(milliseconds);
    return poll(&entry, 1, timeout);
}

static long tlsReceive(VncSession *session, void *buffer, size_t count) {
    TlsState *state = stateOf(session);
    ssize_t got;
    // On this blocking socket "again" means that TLS handled a message of its own (a
    // session ticket, a key update) and the data is still to come; for a receive of what
    // is waiting alone, that nothing is.
    do {
        got = gnutls_record_recv(state->tls, buffer, count);
    } while (got == GNUTLS_E_AGAIN && !session->internals->receiveNoWait);
    if (got > 0)
        return long(got);
    if (got == 0) {
        vncNoteStreamEnd(session, "TLS: the server closed the TLS session");
        return 0;
    }
    if (got == GNUTLS_E_AGAIN)
        return -1;
    char said[128];
    if (got == GNUTLS_E_FATAL_ALERT_RECEIVED || got == GNUTLS_E_WARNING_ALERT_RECEIVED)
        snprintf(said, sizeof said, "%s (%s)", gnutls_strerror(int(got)),
                 gnutls_alert_get_name(gnutls_alert_get(state->tls)));
    else
        snprintf(said, sizeof said, "%s", gnutls_strerror(int(got)));
    vncNoteStreamEnd(session, "TLS: %s", said);
    // A connection that ends without TLS's closing alert has ended all the same, as a
    // plain one does; every other failure (a broken record, an alert, a renegotiation, an
    // interrupted receive) is a failed receive.
    if (got == GNUTLS_E_PREMATURE_TERMINATION)
        return 0;
    vncNoteStreamError(session, gnutls_strerror(int(got)));
    return -1;
}

static long tlsSend(VncSession *session, const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    size_t sent = 0;
    while (sent < length) {
        ssize_t n = gnutls_record_send(stateOf(session)->tls, bytes + sent, length - sent);
        if (n == GNUTLS_E_AGAIN)
            continue;
        if (n <= 0) {
            vncNoteStreamEnd(session, "TLS: %s", gnutls_strerror(int(n)));
            vncNoteStreamError(session, gnutls_strerror(int(n)));
            return sent > 0 ? long(sent) : -1;
        }
        sent += size_t(n);
    }
    return long(sent);
}

// Decrypted bytes, and received ones that TLS has not asked for yet: neither wakes a wait on
// the socket.
static size_t tlsPending(const VncSession *session) {
    const TlsState *state = stateOf(session);
    size_t decrypted = state->tls != nullptr ? gnutls_record_check_pending(state->tls) : 0;
    return decrypted + (state->inputEnd - state->inputStart);
}

static void tlsRelease(VncSession *session) {
    TlsState *state = stateOf(session);
    if (state == nullptr)
        return;
    if (state->tls != nullptr)
        gnutls_deinit(state->tls);
    if (state->anonymous != nullptr)
        gnutls_anon_free_client_credentials(state->anonymous);
    if (state->certificates != nullptr)
        gnutls_certificate_free_credentials(state->certificates);
    free(state->input);
    delete state;
    session->internals->transportState = nullptr;
}

static const VncTransport kTlsTransport = {tlsReceive, tlsSend, tlsPending, tlsRelease};

static const char *hostOf(const VncConnectSettings *settings) {
    return settings->typedHost != nullptr ? settings->typedHost : settings->host;
}

// The server's own port: behind a gateway's tunnel, not the tunnel's.
static int portOf(const VncConnectSettings *settings) {
    return settings->serverPort != 0 ? settings->serverPort : settings->port;
}

void vncServerPlace(const VncConnectSettings *settings, char *text, size_t size) {
    if (settings->via != nullptr)
        snprintf(text, size, "%s:%d via %s", hostOf(settings), portOf(settings), settings->via);
    else
        snprintf(text, size, "%s:%d", hostOf(settings), portOf(settings));
}
static bool isAddress(const char *host) {
    in_addr ip4;
    in6_addr ip6;
    return inet_pton(AF_INET, host, &ip4) == 1 || inet_pton(AF_INET6, host, &ip6) == 1;
}

// "TLS 1.3" for the status line.
static const char *protocolName(gnutls_session_t tls) {
    switch (gnutls_protocol_get_version(tls)) {
    case GNUTLS_TLS1_3:
        return "TLS 1.3";
    case GNUTLS_TLS1_2:
        return "TLS 1.2";
    case GNUTLS_TLS1_1:
        return "TLS 1.1";
    case GNUTLS_TLS1_0:
        return "TLS 1.0";
    default:
        return gnutls_protocol_get_name(gnutls_protocol_get_version(tls));
    }
}

void vncRefuseCertificate(VncSession *session, const VncConnectSettings *settings, const char *reason) {
    char place[kVncPlaceSize];
    vncServerPlace(settings, place, sizeof place);
    vncFailOpen(session, kVncFailCertificate, "Certificate of %s is not trusted: %s.\n", place, reason);
}

// Why verification refused a certificate, in words.
static void describeStatus(unsigned status, gnutls_certificate_type_t type, char *text, size_t size) {
    static const struct {
        unsigned bit;
        const char *words;
    } kReasons[] = {
        {GNUTLS_CERT_EXPIRED, "it has expired"},
        {GNUTLS_CERT_NOT_ACTIVATED, "it is not valid yet"},
        {GNUTLS_CERT_UNEXPECTED_OWNER, "it is for another host"},
        {GNUTLS_CERT_SIGNER_NOT_FOUND, "its issuer is not in the CA file"},
        {GNUTLS_CERT_SIGNER_NOT_CA, "its issuer is no certificate authority"},
        {GNUTLS_CERT_SIGNATURE_FAILURE, "its signature does not verify"},
        {GNUTLS_CERT_REVOKED, "it has been revoked"},
        {GNUTLS_CERT_INSECURE_ALGORITHM, "it is signed with an insecure algorithm"},
    };
    text[0] = '\0';
    size_t used = 0;
    for (const auto &reason : kReasons)
        if ((status & reason.bit) != 0 && used < size)
            used += size_t(snprintf(text + used, size - used, "%s%s", used > 0 ? ", " : "", reason.words));
    if (used > 0)
        return;
    gnutls_datum_t printed = {nullptr, 0};
    if (gnutls_certificate_verification_status_print(status, type, &printed, 0) == 0 &&
        printed.data != nullptr) {
        snprintf(text, size, "%s", reinterpret_cast<const char *>(printed.data));
        // GnuTLS ends its sentences with a full stop, as the line does.
        size_t length = strlen(text);
        while (length > 0 && (text[length - 1] == '.' || text[length - 1] == ' '))
            text[--length] = '\0';
    } else {
        snprintf(text, size, "verification status 0x%x", status);
    }
    gnutls_free(printed.data);
}

static void formatTime(time_t when, char *text, size_t size) {
    tm parts;
    if (when == time_t(-1) || gmtime_r(&when, &parts) == nullptr ||
        strftime(text, size, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        snprintf(text, size, "unknown");
}

// The hosts a certificate is for, as the trust question names them: its DNS names and
// addresses, else its common names; ", " between them, cut after kNamesShown bytes.
static std::string namesOf(gnutls_x509_crt_t leaf) {
    constexpr size_t kNamesShown = 400;
    std::string names;
    bool cut = false;
    auto add = [&](const std::string &name) {
        if (names.size() >= kNamesShown)
            cut = true;
        else
            names += (names.empty() ? "" : ", ") + name;
    };
    for (unsigned i = 0;; i++) {
        char value[256];
        size_t size = sizeof value;
        int kind = gnutls_x509_crt_get_subject_alt_name(leaf, i, value, &size, nullptr);
        if (kind == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE ||
            (kind < 0 && kind != GNUTLS_E_SHORT_MEMORY_BUFFER))
            break;
        char address[INET6_ADDRSTRLEN];
        if (kind == GNUTLS_SAN_DNSNAME)
            add(std::string(value, strnlen(value, size)));
        else if (kind == GNUTLS_SAN_IPADDRESS && (size == 4 || size == 16) &&
                 inet_ntop(size == 4 ? AF_INET : AF_INET6, value, address, sizeof address) != nullptr)
            add(address);
    }
    // A certificate without alternative names names its hosts in its common names.
    const bool alternative = !names.empty();
    for (unsigned i = 0; !alternative; i++) {
        char value[256];
        size_t size = sizeof value;
        if (gnutls_x509_crt_get_dn_by_oid(leaf, GNUTLS_OID_X520_COMMON_NAME, i, 0, value, &size) != 0)
            break;
        add(std::string(value, strnlen(value, size)));
    }
    if (cut || names.size() > kNamesShown)
        names = names.substr(0, kNamesShown) + "...";
    return names;
}

// Trust on first use: a certificate within its validity whose SHA-256 the known-hosts file
// holds for HOST:PORT is known; one it holds another for is refused; one it does not name
// is put to the user, and remembered when the user trusts it. *how says which.
static int trustOnFirstUse(VncSession *session, const VncConnectSettings *settings, gnutls_x509_crt_t leaf,
                           const gnutls_datum_t *der, const char **how) {
    time_t now = time(nullptr);
    time_t from = gnutls_x509_crt_get_activation_time(leaf),
           until = gnutls_x509_crt_get_expiration_time(leaf);
    if (from == time_t(-1) || until == time_t(-1)) {
        vncRefuseCertificate(session, settings, "it is malformed");
        return 0;
    }
    if (now < from || now > until) {
        vncRefuseCertificate(session, settings, now < from ? "it is not valid yet" : "it has expired");
        return 0;
    }
    uint8_t digest[kSha256Size];
    size_t digestSize = sizeof digest;
    if (gnutls_fingerprint(GNUTLS_DIG_SHA256, der, digest, &digestSize) != 0 || digestSize != kSha256Size) {
        vncRefuseCertificate(session, settings, "its fingerprint cannot be taken");
        return 0;
    }
    char fingerprint[2 * kSha256Size + 1];
    for (int i = 0; i < kSha256Size; i++)
        snprintf(fingerprint + 2 * i, 3, "%02x", digest[i]);

    const char *host = hostOf(settings);
    const int port = portOf(settings);
    char place[kVncPlaceSize];
    vncServerPlace(settings, place, sizeof place);
    const char *file = settings->knownHostsFile;
    const std::string key = vncKnownHostKey(settings);
    char error[512];
    int line = 0;
    VncKnownHost known = file != nullptr
                             ? vncLookUpKnownHost(file, key, fingerprint, &line, error, sizeof error)
                             : kVncHostUnknown;
    if (known == kVncHostKnown) {
        *how = "known";
        return 1;
    }
    if (known == kVncHostChanged) {
        vncFailOpen(session, kVncFailCertificate,
                    "Certificate of %s has changed since it was trusted (%s, line %d); refusing it.\n", place,
                    file, line);
        return 0;
    }
    if (known == kVncHostUnreadable) {
        vncRefuseCertificate(session, settings, error);
        return 0;
    }

    gnutls_datum_t subject = {nullptr, 0}, issuer = {nullptr, 0};
    gnutls_x509_crt_get_dn3(leaf, &subject, 0);
    gnutls_x509_crt_get_issuer_dn3(leaf, &issuer, 0);
    char notBefore[64], notAfter[64];
    formatTime(from, notBefore, sizeof notBefore);
    formatTime(until, notAfter, sizeof notAfter);
    std::string names = namesOf(leaf);
    VncCertificateInfo info = {host,
                               port,
                               settings->via,
                               subject.data != nullptr ? reinterpret_cast<const char *>(subject.data) : "",
                               issuer.data != nullptr ? reinterpret_cast<const char *>(issuer.data) : "",
                               notBefore,
                               notAfter,
                               fingerprint,
                               names.c_str(),
                               gnutls_x509_crt_check_hostname2(leaf, host, 0) != 0};
    int trusted = settings->askTrust != nullptr && settings->askTrust(&info, settings->askTrustContext) == 1;
    gnutls_free(subject.data);
    gnutls_free(issuer.data);
    if (!trusted) {
        vncFailOpen(session, kVncFailCertificate, "Certificate of %s not trusted by the user.\n", place);
        return 0;
    }
    // The user's yes stands even when it cannot be written down; it is asked again next time.
    if (file != nullptr && !vncRememberHost(file, key, fingerprint, error, sizeof error))
        vncLogError("Could not remember the certificate of %s in %s: %s.\n", place, file, error);
    *how = "trusted on first use";
    return 1;
}

// The server's certificate, checked: against the CA file (chain, validity and host) when
// there is one, else by trust on first use.
static int checkCertificate(VncSession *session, const VncConnectSettings *settings, gnutls_session_t tls,
                            const char **how) {
    unsigned count = 0;
    const gnutls_datum_t *chain = gnutls_certificate_get_peers(tls, &count);
    if (chain == nullptr || count == 0) {
        vncRefuseCertificate(session, settings, "the server sent no certificate");
        return 0;
    }
    if (settings->caFile != nullptr) {
        unsigned status = 0;
        int checked = gnutls_certificate_verify_peers3(tls, hostOf(settings), &status);
        if (checked < 0 || status != 0) {
            char reason[512];
            if (checked < 0)
                snprintf(reason, sizeof reason, "%s", gnutls_strerror(checked));
            else
                describeStatus(status, gnutls_certificate_type_get(tls), reason, sizeof reason);
            vncRefuseCertificate(session, settings, reason);
            return 0;
        }
        *how = "verified by CA";
        return 1;
    }
    gnutls_x509_crt_t leaf = nullptr;
    int ok = 0;
    if (gnutls_x509_crt_init(&leaf) != 0) {
        vncFailOpen(session, kVncFailLocal, "Out of memory checking the certificate.\n");
        return 0;
    }
    if (gnutls_x509_crt_import(leaf, &chain[0], GNUTLS_X509_FMT_DER) != 0)
        vncRefuseCertificate(session, settings, "it is malformed");
    else
        ok = trustOnFirstUse(session, settings, leaf, &chain[0], how);
    gnutls_x509_crt_deinit(leaf);
    return ok;
}

// The credentials and priorities of the subtype: the system's default priorities narrowed
// to the floor, with anonymous key exchange only, or with certificates (and the CA file's,
// if given).
static int configure(VncSession *session, const VncConnectSettings *settings, TlsState *state, bool x509) {
    int result;
    if (!x509) {
        result = gnutls_anon_allocate_client_credentials(&state->anonymous);
        if (result == 0)
            result = gnutls_credentials_set(state->tls, GNUTLS_CRD_ANON, state->anonymous);
        if (result == 0)
            result = gnutls_set_default_priority_append(state->tls, kAnonymousFloor, nullptr, 0);
    } else {
        result = gnutls_certificate_allocate_credentials(&state->certificates);
        if (result == 0 && settings->caFile != nullptr) {
            int loaded = gnutls_certificate_set_x509_trust_file(state->certificates, settings->caFile,
                                                                GNUTLS_X509_FMT_PEM);
            if (loaded <= 0) {
                vncFailOpen(session, kVncFailCertificate, "No CA certificates in %s: %s\n", settings->caFile,
                            loaded < 0 ? gnutls_strerror(loaded) : "the file holds none.");
                return 0;
            }
        }
        if (result == 0)
            result = gnutls_credentials_set(state->tls, GNUTLS_CRD_CERTIFICATE, state->certificates);
        if (result == 0)
            result = gnutls_set_default_priority_append(state->tls, kX509Floor, nullptr, 0);
        // A name (not an address) tells a server of several hosts which certificate to show.
        const char *host = hostOf(settings);
        if (result == 0 && !isAddress(host))
            result = gnutls_server_name_set(state->tls, GNUTLS_NAME_DNS, host, strlen(host));
    }
    if (result != 0) {
        vncFailOpen(session, kVncFailLocal, "Could not set TLS up: %s\n", gnutls_strerror(result));
        return 0;
    }
    return 1;
}

static int startTls(VncSession *session, const VncConnectSettings *settings, const VncSecurityType *type,
                    bool x509) {
    VncInternals *in = session->internals;
    auto *state = new (std::nothrow) TlsState();
    if (state == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Out of memory starting TLS.\n");
        return 0;
    }
    // From here the TLS state is the session's, and vncCloseSession releases it on every path.
    in->transportState = state;
    in->transport = &kTlsTransport;
    state->input = static_cast<uint8_t *>(malloc(kTlsInputSize));
    if (state->input == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Out of memory starting TLS.\n");
        return 0;
    }
    // Whatever the reader holds past the go-ahead is the start of the TLS stream (a server
    // that waits for the client's hello, as it must, has sent nothing more).
    int early = vncBufferedBytes(session);
    memcpy(state->input, vncBufferedData(session), size_t(early));
    state->inputEnd = size_t(early);
    vncConsume(session, early);
    // No session tickets: a session is never resumed, and a ticket is one more message.
    if (gnutls_init(&state->tls, GNUTLS_CLIENT | GNUTLS_NO_TICKETS) != 0) {
        state->tls = nullptr;
        vncFailOpen(session, kVncFailLocal, "Out of memory starting TLS.\n");
        return 0;
    }
    if (!configure(session, settings, state, x509))
        return 0;
    gnutls_transport_set_ptr(state->tls, session);
    gnutls_transport_set_pull_function(state->tls, pullBytes);
    gnutls_transport_set_vec_push_function(state->tls, pushVector);
    gnutls_transport_set_pull_timeout_function(state->tls, waitForBytes);
    // No time limit, as for every other step of the open.
    gnutls_handshake_set_timeout(state->tls, 0);
    int result;
    do {
        result = gnutls_handshake(state->tls);
    } while (result < 0 && gnutls_error_is_fatal(result) == 0);
    if (result < 0) {
        if (result == GNUTLS_E_FATAL_ALERT_RECEIVED)
            vncFailOpen(session, kVncFailConnection, "TLS handshake failed: %s (%s)\n",
                        gnutls_strerror(result), gnutls_alert_get_name(gnutls_alert_get(state->tls)));
        else
            vncFailOpen(session, kVncFailConnection, "TLS handshake failed: %s\n", gnutls_strerror(result));
        return 0;
    }
    if (!x509) {
        vncLogStatus("Security: anonymous TLS - encrypted, but the server is not authenticated.\n");
        return 1;
    }
    const char *how = nullptr;
    if (!checkCertificate(session, settings, state->tls, &how))
        return 0;
    vncLogStatus("Security: %s, %s, certificate %s\n", type->name, protocolName(state->tls), how);
    return 1;
}

int vncSecureAnonymousTls(VncSession *session, const VncConnectSettings *settings,
                          const VncSecurityType *type) {
    return startTls(session, settings, type, false);
}

int vncSecureX509Tls(VncSession *session, const VncConnectSettings *settings, const VncSecurityType *type) {
    return startTls(session, settings, type, true);
}
