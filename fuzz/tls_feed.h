// The TLS target's run: a server on loopback that takes the client's security choice, runs
// GnuTLS's server side of the handshake (anonymous, or with the tests' certificates) and
// then plays the input as the decrypted stream, in records, alerts and closing alerts the
// input gives; the open's settings (the -security list, -x509ca, the known-hosts file and
// the trust question's answer) come from the input as well.
//
// The input:
//   byte 0     bits 0-2: the -security list, from kTlsFeedLists (0: the default order)
//              bit 3: -x509ca is given
//              bits 4-5: the known-hosts file: 0 none, 1 the certificate's line, 2 a line of
//                        another fingerprint for the server, 3 a line for another server
//              bit 6: the trust question is answered yes
//              bit 7: the server's certificate is for another host
//   then       U8 n and n security types, the server's list (RFB 3.8)
//   then       when the client chooses VeNCrypt: U8 m and m U32 subtypes
//   the rest   the stream, after TLS's handshake where the choice starts TLS (type 18, or a
//              subtype of 257 to 262), in the clear otherwise, as steps:
//              0x00-0xEF a record of that byte + 1 bytes, which follow
//              0xF0      a record of the U16 that follows, then its bytes
//              0xF1      TLS's closing alert, and the server sends no more
//              0xF2      a fatal alert of the next byte's code, and the server sends no more
//              0xF3      a warning alert of the next byte's code
//              0xF4      new keys (TLS 1.3) or a new handshake asked for (TLS 1.2)
//              0xF5-0xFF the connection reset
//              and at the input's end the server sends no more, without a closing alert.
#pragma once

#include "certificates.h"
#include "feed.h"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// The -security lists the input picks from.
constexpr const char *kTlsFeedLists[8] = {
    nullptr,
    "x509vnc,x509plain,x509none",
    "tlsvnc,tlsnone,anontls",
    "tlsplain,x509plain",
    "anontls,vncauth",
    "vncauth,none",
    "x509none,tlsnone,none",
    "tlsplain,tlsvnc,vncauth",
};

// What the runs share: the certificates, GnuTLS's server credentials, and a folder for the CA
// file and the known-hosts file. Made once, on first use.
struct TlsFeedKit {
    TestCertificate authority = makeAuthority("fernview fuzz CA");
    TestCertificate server = makeServerCertificate(authority);
    TestCertificate other;                                 // for other.example, by the same CA
    gnutls_anon_server_credentials_t anonymous = nullptr;  // the anonymous types'
    gnutls_certificate_credentials_t forServer = nullptr;  // the server's certificate
    gnutls_certificate_credentials_t forOther = nullptr;   // the other host's
    std::string folder;                                    // holds the files
    std::string caFile, knownHosts;

    TlsFeedKit() {
        CertificateSpec spec;
        spec.commonName = "other";
        spec.dnsNames = {"other.example"};
        other = makeCertificate(spec, &authority);
        gnutls_anon_allocate_server_credentials(&anonymous);
        gnutls_anon_set_server_known_dh_params(anonymous, GNUTLS_SEC_PARAM_MEDIUM);
        forServer = credentials(server);
        forOther = credentials(other);
        // In TMPDIR when it names a folder (the fuzz stage's and the campaign's work, which
        // they clear): a run that libFuzzer ends at once leaves the folder behind.
        const char *temporary = getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") +
                              "/fernview-fuzz-tls-XXXXXX";
        folder = mkdtemp(&pattern[0]) != nullptr ? pattern : "/tmp";
        caFile = folder + "/ca.pem";
        knownHosts = folder + "/x509_known_hosts";
        writeTextFile(caFile, authority.certificate);
    }
    ~TlsFeedKit() {
        unlink(caFile.c_str());
        unlink(knownHosts.c_str());
        rmdir(folder.c_str());
        gnutls_anon_free_server_credentials(anonymous);
        gnutls_certificate_free_credentials(forServer);
        gnutls_certificate_free_credentials(forOther);
    }

    static gnutls_certificate_credentials_t credentials(const TestCertificate &certificate) {
        gnutls_certificate_credentials_t made = nullptr;
        gnutls_datum_t pem = {
            reinterpret_cast<unsigned char *>(const_cast<char *>(certificate.certificate.data())),
            unsigned(certificate.certificate.size())};
        gnutls_datum_t key = {reinterpret_cast<unsigned char *>(const_cast<char *>(certificate.key.data())),
                              unsigned(certificate.key.size())};
        gnutls_certificate_allocate_credentials(&made);
        gnutls_certificate_set_x509_key_mem(made, &pem, &key, GNUTLS_X509_FMT_PEM);
        return made;
    }
};

inline TlsFeedKit &tlsFeedKit() {
    static TlsFeedKit kit;
    return kit;
}

// The server's side of one connection, as the input says. Every receive waits at most a
// second, so that a client that waits for something the input never gives ends the run.
struct TlsFeedServer {
    int fd;                   // the accepted connection
    const uint8_t *at, *end;  // what is left of the input
    gnutls_session_t tls = nullptr;

    uint8_t take() { return at < end ? *at++ : 0; }
    size_t left() const { return size_t(end - at); }

    bool sendClear(const uint8_t *data, size_t size) { return feedSendAll(fd, data, size); }
    bool receiveClear(uint8_t *data, size_t size) { return feedReceiveAll(fd, data, size); }
    // Sends data as one record (through TLS) or as it is (in the clear).
    bool sendRecord(const uint8_t *data, size_t size) {
        if (tls == nullptr)
            return sendClear(data, size);
        while (size > 0) {
            ssize_t n = gnutls_record_send(tls, data, size);
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    // TLS's handshake, anonymous or with the certificate credentials.
    bool handshake(gnutls_certificate_credentials_t certificate) {
        if (gnutls_init(&tls, GNUTLS_SERVER) != 0) {
            tls = nullptr;
            return false;
        }
        int result = certificate != nullptr
                         ? gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, certificate)
                         : gnutls_credentials_set(tls, GNUTLS_CRD_ANON, tlsFeedKit().anonymous);
        if (result == 0)
            result = certificate != nullptr
                         ? gnutls_set_default_priority(tls)
                         : gnutls_priority_set_direct(tls, "NORMAL:+ANON-ECDH:+ANON-DH", nullptr);
        gnutls_transport_set_int(tls, fd);
        // A client that has gone must not end the run with SIGPIPE.
        gnutls_transport_set_push_function(
            tls, [](gnutls_transport_ptr_t pointer, const void *data, size_t size) {
                return send(int(reinterpret_cast<intptr_t>(pointer)), data, size, MSG_NOSIGNAL);
            });
        gnutls_handshake_set_timeout(tls, 2000);
        while (result == 0 || (result < 0 && gnutls_error_is_fatal(result) == 0)) {
            result = gnutls_handshake(tls);
            if (result == 0)
                return true;
        }
        gnutls_alert_send_appropriate(tls, result);
        return false;
    }

    // The security phase up to TLS: the list, and VeNCrypt's version, subtypes and go-ahead.
    // The certificate credentials for a subtype with one, null for an anonymous one; false
    // when the stream goes on in the clear or the client went away (*clear says which).
    bool negotiate(bool otherHost, gnutls_certificate_credentials_t *certificate, bool *clear) {
        *clear = false;
        *certificate = nullptr;
        const char *version = "RFB 003.008\n";
        std::vector<uint8_t> offer(version, version + kProtocolVersionSize);
        uint8_t count = take();
        offer.push_back(count);
        for (int i = 0; i < count; i++)
            offer.push_back(take());
        uint8_t echo[kProtocolVersionSize], chosen;
        if (!sendClear(offer.data(), offer.size()) || !receiveClear(echo, sizeof echo) ||
            !receiveClear(&chosen, 1))
            return false;
        if (chosen == kSecurityTls)
            return true;
        if (chosen != kSecurityVeNCrypt) {
            *clear = true;
            return false;
        }
        const uint8_t ours[2] = {kVeNCryptMajor, kVeNCryptMinor};
        uint8_t theirs[2];
        if (!sendClear(ours, 2) || !receiveClear(theirs, 2))
            return false;
        uint8_t subtypes = take();
        std::vector<uint8_t> list = {kVeNCryptVersionAccepted, subtypes};
        for (int i = 0; i < kVeNCryptSubtypeSize * subtypes; i++)
            list.push_back(take());
        uint8_t subtype[kVeNCryptSubtypeSize];
        if (!sendClear(list.data(), list.size()) || !receiveClear(subtype, sizeof subtype))
            return false;
        uint32_t number = getU32(subtype);
        if (number < kVeNCryptTlsNone || number > kVeNCryptX509Plain) {
            *clear = true;
            return false;
        }
        if (number >= kVeNCryptX509None)
            *certificate = otherHost ? tlsFeedKit().forOther : tlsFeedKit().forServer;
        return sendClear(&kVeNCryptGoAhead, 1);
    }

    // The stream's steps, through TLS or in the clear, to the input's end.
    void play() {
        while (at < end) {
            uint8_t step = take();
            if (step <= 0xEF || step == 0xF0) {
                size_t size = step <= 0xEF ? size_t(step) + 1 : size_t(take()) << 8 | take();
                size = std::min(size, left());
                if (!sendRecord(at, size))
                    return;
                at += size;
            } else if (step == 0xF1) {
                if (tls != nullptr)
                    gnutls_bye(tls, GNUTLS_SHUT_WR);
                return;
            } else if (step == 0xF2 || step == 0xF3) {
                uint8_t code = take();
                if (tls != nullptr)
                    gnutls_alert_send(tls, step == 0xF2 ? GNUTLS_AL_FATAL : GNUTLS_AL_WARNING,
                                      gnutls_alert_description_t(code));
                if (step == 0xF2)
                    return;
            } else if (step == 0xF4) {
                if (tls != nullptr && gnutls_protocol_get_version(tls) == GNUTLS_TLS1_3)
                    gnutls_session_key_update(tls, GNUTLS_KU_PEER);
                else if (tls != nullptr)
                    gnutls_rehandshake(tls);
            } else {
                linger hard = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    }

    void serve(bool otherHost) {
        timeval limit{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Each record goes out at once, not after the client's delayed acknowledgement.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        gnutls_certificate_credentials_t certificate = nullptr;
        bool clear = false;
        if (negotiate(otherHost, &certificate, &clear) && handshake(certificate))
            play();
        else if (clear)
            play();
        if (tls != nullptr)
            gnutls_deinit(tls);
    }
};

// The trust question's answer, as the input gave it.
inline int tlsFeedTrust(const VncCertificateInfo *, void *context) { return *static_cast<int *>(context); }

// Gives listener the TLS server's way of playing a connection; before its open().
inline void tlsFeedServe(FeedListener *listener) {
    listener->serve = [](int fd, const std::vector<uint8_t> &bytes) {
        if (bytes.empty())
            return;
        TlsFeedServer server{fd, bytes.data() + 1, bytes.data() + bytes.size()};
        server.serve((bytes[0] & 0x80) != 0);
    };
}

// The TLS target's run on listener (made with tlsFeedServe): the open with the input's
// settings, then, when it succeeds, messages until one cannot be handled.
inline void feedTls(FeedListener *listener, const uint8_t *data, size_t size) {
    if (size < 1)
        return;
    TlsFeedKit &kit = tlsFeedKit();
    const uint8_t settingsByte = data[0];
    listener->play(data, size);
    // The known-hosts file as the input says, made anew for each run.
    unlink(kit.knownHosts.c_str());
    const std::string key = "127.0.0.1:" + std::to_string(listener->port);
    const TestCertificate &shown = settingsByte & 0x80 ? kit.other : kit.server;
    switch (settingsByte >> 4 & 3) {
    case 1:
        writeTextFile(kit.knownHosts, key + " " + shown.fingerprint + "\n");
        break;
    case 2:
        writeTextFile(kit.knownHosts, key + " " + std::string(64, 'a') + "\n");
        break;
    case 3:
        writeTextFile(kit.knownHosts, "example.org:5901 " + shown.fingerprint + "\n");
        break;
    default:
        break;
    }
    int yes = settingsByte >> 6 & 1;
    VncConnectSettings settings = feedConnectSettings(listener);
    settings.securityList = kTlsFeedLists[settingsByte & 7];
    settings.caFile = settingsByte & 0x08 ? kit.caFile.c_str() : nullptr;
    settings.knownHostsFile = kit.knownHosts.c_str();
    settings.askTrust = tlsFeedTrust;
    settings.askTrustContext = &yes;
    settings.silenceLimit = 1500;
    feedOpen(listener, settings);
}
