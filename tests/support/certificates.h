// Certificates made at run time with GnuTLS's x509 API for the tests: a test CA and the
// server certificates it signs (for a host, expired, not yet valid), in PEM.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// A certificate and its private key.
struct TestCertificate {
    std::string certificate;  // PEM
    std::string key;          // PEM, the private key
    std::string fingerprint;  // SHA-256 of the DER certificate, 64 lower-case hex digits
    std::string subject;      // the subject's distinguished name, as GnuTLS writes it
};

// What a certificate says of itself.
struct CertificateSpec {
    std::string commonName;              // the subject's CN
    std::vector<std::string> dnsNames;   // subject alternative names: DNS
    std::vector<std::string> addresses;  // subject alternative names: IPv4 addresses
    long validFrom = -86400;             // start of validity, seconds from now
    long validFor = 30 * 86400;          // length of validity, seconds
    bool authority = false;              // a CA: it may sign certificates
    bool rsa = false;                    // an RSA key (as x11vnc's OpenSSL wants), else ECDSA P-256
};

// Makes a certificate with a new key, signed by issuer (self-signed when null). The result
// has empty texts when GnuTLS fails (a test then fails on its use).
TestCertificate makeCertificate(const CertificateSpec &spec, const TestCertificate *issuer = nullptr);

// A CA named commonName, valid from a day ago for thirty days.
TestCertificate makeAuthority(const std::string &commonName);

// A server certificate for 127.0.0.1 and localhost, signed by authority.
TestCertificate makeServerCertificate(const TestCertificate &authority, long validFrom = -86400,
                                      long validFor = 30 * 86400);

// Writes text to path; true on success.
bool writeTextFile(const std::string &path, const std::string &text);

// A server certificate for 127.0.0.1 alone with an RSA key (CN "rsa"), signed by authority:
// one whose key allows the static RSA key exchange.
TestCertificate makeRsaServerCertificate(const TestCertificate &authority);
