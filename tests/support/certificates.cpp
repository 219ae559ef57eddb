// Test certificates: keys, certificates and their signatures through GnuTLS's x509 API.
#include "certificates.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>

namespace {

// Copies by the datum's size, not up to a terminator, so the text outlives the gnutls_free of the
// datum.
std::string datumText(const gnutls_datum_t &datum) {
    return std::string(reinterpret_cast<const char *>(datum.data), datum.size);
}

// Owns what one makeCertificate uses.
struct Making {
    // The new certificate's own key. It also signs the certificate when there is no issuer.
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    gnutls_x509_privkey_t issuerKey = nullptr;
    gnutls_x509_crt_t issuerCrt = nullptr;
    // Releases whatever was made, however far the work got; handles never made stay null and are
    // skipped. A Making must not be copied, as both copies would release the same handles.
    ~Making() {
        if (key != nullptr)
            gnutls_x509_privkey_deinit(key);
        if (crt != nullptr)
            gnutls_x509_crt_deinit(crt);
        if (issuerKey != nullptr)
            gnutls_x509_privkey_deinit(issuerKey);
        if (issuerCrt != nullptr)
            gnutls_x509_crt_deinit(issuerCrt);
    }
};

// Reads the issuer's PEM texts back into handles that making owns, so a failure halfway still
// releases them. An issuer with empty texts fails here, which carries its own failure on to the
// certificate it should sign.
bool importIssuer(const TestCertificate &issuer, Making &making) {
    // A datum's pointer is not const, hence the casts; the imports only read the texts.
    gnutls_datum_t certificate = {
        reinterpret_cast<unsigned char *>(const_cast<char *>(issuer.certificate.data())),
        unsigned(issuer.certificate.size())};
    gnutls_datum_t key = {reinterpret_cast<unsigned char *>(const_cast<char *>(issuer.key.data())),
                          unsigned(issuer.key.size())};
    return gnutls_x509_crt_init(&making.issuerCrt) == 0 &&
           gnutls_x509_crt_import(making.issuerCrt, &certificate, GNUTLS_X509_FMT_PEM) == 0 &&
           gnutls_x509_privkey_init(&making.issuerKey) == 0 &&
           gnutls_x509_privkey_import(making.issuerKey, &key, GNUTLS_X509_FMT_PEM) == 0;
}

}  // namespace

// Runs as one chain on ok: after the first failure no later GnuTLS step is tried, and the texts of
// the result stay empty.
TestCertificate makeCertificate(const CertificateSpec &spec, const TestCertificate *issuer) {
    Making m;
    // Atomic, so that certificates made on several threads still draw different numbers.
    static std::atomic<unsigned> nextSerial{1};
    unsigned serial = nextSerial++;
    // Big-endian, with the low 24 bits of the number: 300 becomes 00 00 01 2C. The leading zero
    // keeps the DER integer positive even when the next byte is 80 or more.
    unsigned char serialBytes[4] = {0, uint8_t(serial >> 16), uint8_t(serial >> 8), uint8_t(serial)};
    time_t now = time(nullptr);
    // An RSA server key may encipher TLS 1.2's key exchange as well.
    unsigned usage = spec.authority ? GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN
                     : spec.rsa     ? GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_ENCIPHERMENT
                                    : GNUTLS_KEY_DIGITAL_SIGNATURE;
    // The order matters: the key is generated before the certificate takes its public half. Expiry
    // counts from the start of validity, not from now, so the defaults end 29 days ahead. The -1
    // sets no limit on the path length.
    bool ok =
        gnutls_x509_privkey_init(&m.key) == 0 &&
        (spec.rsa ? gnutls_x509_privkey_generate(m.key, GNUTLS_PK_RSA, 2048, 0)
                  : gnutls_x509_privkey_generate(m.key, GNUTLS_PK_ECDSA,
                                                 GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0)) == 0 &&
        gnutls_x509_crt_init(&m.crt) == 0 && gnutls_x509_crt_set_version(m.crt, 3) == 0 &&
        gnutls_x509_crt_set_serial(m.crt, serialBytes, sizeof serialBytes) == 0 &&
        gnutls_x509_crt_set_activation_time(m.crt, now + spec.validFrom) == 0 &&
        gnutls_x509_crt_set_expiration_time(m.crt, now + spec.validFrom + spec.validFor) == 0 &&
        gnutls_x509_crt_set_dn_by_oid(m.crt, GNUTLS_OID_X520_COMMON_NAME, 0, spec.commonName.data(),
                                      unsigned(spec.commonName.size())) == 0 &&
        gnutls_x509_crt_set_key(m.crt, m.key) == 0 &&
        gnutls_x509_crt_set_basic_constraints(m.crt, spec.authority ? 1 : 0, -1) == 0 &&
        gnutls_x509_crt_set_key_usage(m.crt, usage) == 0;
    // Appending keeps the names already set; otherwise each name would replace the one before.
    for (const std::string &name : spec.dnsNames)
        ok = ok && gnutls_x509_crt_set_subject_alt_name(m.crt, GNUTLS_SAN_DNSNAME, name.data(),
                                                        unsigned(name.size()), GNUTLS_FSAN_APPEND) == 0;
    // The extension holds an address as its 4 raw bytes in network order, 7F 00 00 01 for
    // 127.0.0.1. Text that is no IPv4 address fails the whole certificate.
    for (const std::string &address : spec.addresses) {
        in_addr ip;
        ok = ok && inet_pton(AF_INET, address.c_str(), &ip) == 1 &&
             gnutls_x509_crt_set_subject_alt_name(m.crt, GNUTLS_SAN_IPADDRESS, &ip, sizeof ip,
                                                  GNUTLS_FSAN_APPEND) == 0;
    }
    if (!spec.authority)
        ok = ok && gnutls_x509_crt_set_key_purpose_oid(m.crt, GNUTLS_KP_TLS_WWW_SERVER, 0) == 0;
    // keyIdSize goes in as the buffer's room and comes back as the length used.
    unsigned char keyId[64];
    size_t keyIdSize = sizeof keyId;
    ok = ok && gnutls_x509_crt_get_key_id(m.crt, 0, keyId, &keyIdSize) == 0 &&
         gnutls_x509_crt_set_subject_key_id(m.crt, keyId, keyIdSize) == 0;
    // Signing comes last because the signature covers everything set above. The issuer's subject
    // key id becomes this certificate's authority key id, which lets a verifier match the two.
    if (issuer != nullptr) {
        ok = ok && importIssuer(*issuer, m);
        unsigned char issuerId[64];
        size_t issuerIdSize = sizeof issuerId;
        ok = ok && gnutls_x509_crt_get_subject_key_id(m.issuerCrt, issuerId, &issuerIdSize, nullptr) == 0 &&
             gnutls_x509_crt_set_authority_key_id(m.crt, issuerId, issuerIdSize) == 0 &&
             gnutls_x509_crt_sign2(m.crt, m.issuerCrt, m.issuerKey, GNUTLS_DIG_SHA256, 0) == 0;
    } else {
        ok = ok && gnutls_x509_crt_sign2(m.crt, m.crt, m.key, GNUTLS_DIG_SHA256, 0) == 0;
    }
    TestCertificate made;
    // Null from the start, so the frees below are harmless for exports that never ran.
    gnutls_datum_t pem = {nullptr, 0}, der = {nullptr, 0}, keyPem = {nullptr, 0}, dn = {nullptr, 0};
    ok = ok && gnutls_x509_crt_export2(m.crt, GNUTLS_X509_FMT_PEM, &pem) == 0 &&
         gnutls_x509_crt_export2(m.crt, GNUTLS_X509_FMT_DER, &der) == 0 &&
         gnutls_x509_privkey_export2(m.key, GNUTLS_X509_FMT_PEM, &keyPem) == 0 &&
         gnutls_x509_crt_get_dn3(m.crt, &dn, 0) == 0;
    unsigned char digest[32];
    // The fingerprint is taken over the DER bytes, not the PEM text. The texts are filled only
    // once every step has succeeded, so a result is complete or empty.
    if (ok && gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data, der.size, digest) == 0) {
        made.certificate = datumText(pem);
        made.key = datumText(keyPem);
        made.subject = datumText(dn);
        char hex[3];
        // Two digits a byte, zero-padded (0x0A gives "0a"), so 32 bytes make 64 digits.
        for (unsigned char byte : digest) {
            snprintf(hex, sizeof hex, "%02x", byte);
            made.fingerprint += hex;
        }
    }
    gnutls_free(pem.data);
    gnutls_free(der.data);
    gnutls_free(keyPem.data);
    gnutls_free(dn.data);
    return made;
}

// Passing no issuer makes it self-signed; the validity is the spec's default.
TestCertificate makeAuthority(const std::string &commonName) {
    CertificateSpec spec;
    spec.commonName = commonName;
    spec.authority = true;
    return makeCertificate(spec);
}

// Both times are in seconds, validFrom relative to now: -7200 with 3600 gives a certificate that
// expired an hour ago, 3600 one not valid for another hour.
TestCertificate makeServerCertificate(const TestCertificate &authority, long validFrom, long validFor) {
    CertificateSpec spec;
    spec.commonName = "fernview test server";
    spec.dnsNames = {"localhost"};
    spec.addresses = {"127.0.0.1"};
    spec.validFrom = validFrom;
    spec.validFor = validFor;
    return makeCertificate(spec, &authority);
}

bool writeTextFile(const std::string &path, const std::string &text) {
    // Replaces what the file held. If it cannot be opened, the stream is failed from here on, the
    // write does nothing and the result is false.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return bool(file);
}

// With no DNS name set, a check against localhost does not match this certificate.
TestCertificate makeRsaServerCertificate(const TestCertificate &authority) {
    CertificateSpec spec;
    spec.commonName = "rsa";
    spec.addresses = {"127.0.0.1"};
    spec.rsa = true;
    return makeCertificate(spec, &authority);
}
