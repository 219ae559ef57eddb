// The security phase against scripted servers, TLS ones among them: the choice from the
// server's types and VeNCrypt subtypes with and without a -security list, VeNCrypt's
// failures, every subtype through TLS, type 18, certificates checked against a CA and
// trusted on first use, broken handshakes, TLS after the open, and teardown.
#include "authority.h"
#include "core/internal.h"
#include "emulator.h"
#include "loopback_session.h"
#include "real_server.h"
#include "rfbproto.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *kPassword = "secret";
const char *kUser = "fernuser";
// The challenge and its response under "secret", worked out by an independent DES (openssl
// des-ecb, the key's bytes mirrored), as in the handshake tests.
const Bytes kChallenge = {0x7a, 0x1f, 0x03, 0xc4, 0x88, 0x5e, 0x90, 0x21,
                          0xd6, 0x4b, 0x3e, 0x0f, 0xa2, 0x17, 0x6c, 0x55};
const Bytes kResponse = {0x89, 0x3a, 0x63, 0xd3, 0xbb, 0x72, 0xdb, 0x60,
                         0x4e, 0x2a, 0x36, 0x9b, 0x61, 0x23, 0xea, 0xc4};

Bytes version38() { return Builder().text("RFB 003.008\n").bytes; }

// A 3.8 security list.
Bytes types(const std::vector<uint8_t> &list) {
    Builder b;
    b.u8(uint8_t(list.size()));
    for (uint8_t t : list)
        b.u8(t);
    return b.bytes;
}

// VeNCrypt's server side up to its subtype list: version 0.2, the client's version accepted
// (ack 0), the subtypes.
Bytes subtypes(const std::vector<uint32_t> &list) {
    Builder b;
    b.u8(0).u8(2).u8(0).u8(uint8_t(list.size()));
    for (uint32_t s : list)
        b.u32(s);
    return b.bytes;
}

// The client's answer to VeNCrypt with a subtype: 19, version 0.2, the subtype.
Bytes choseSubtype(uint32_t subtype) { return Builder().u8(19).u8(0).u8(2).u32(subtype).bytes; }

std::string errorLine(const std::string &text) { return text.empty() ? "" : ">>> Error: " + text; }

Bytes after(const Bytes &all, size_t offset) {
    return offset < all.size() ? Bytes(all.begin() + long(offset), all.end()) : Bytes();
}
Bytes slice(const Bytes &all, size_t offset, size_t count) {
    Bytes rest = after(all, offset);
    if (rest.size() > count)
        rest.resize(count);
    return rest;
}

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int modeOf(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// One open against one server: the settings start as loopbackSettings with the password,
// and a case may change them before connect().
struct Opening {
    ScriptedServer server;
    VncSession session{};
    VncConnectSettings settings;
    int result = -1;
    std::string output;

    Opening() { settings = loopbackSettings(server.port(), "raw", kPassword); }
    ~Opening() { vncCloseSession(&session); }
    void connect() {
        server.start();
        output = captureStdout([&] { result = vncConnectSession(&session, &settings); });
    }
    // The client's bytes after its version echo, once it has closed.
    Bytes answer() {
        vncCloseSession(&session);
        EXPECT_TRUE(server.waitClientClosed());
        return after(server.received(), 12);
    }
    // Every byte it sent on the socket, once it has closed.
    Bytes answerRaw() {
        vncCloseSession(&session);
        server.waitClientClosed(1000);
        return server.raw();
    }
};

// ---- the choice from the server's offer, and how the negotiation fails ----

struct Negotiation {
    const char *name;
    const char *list;  // -security; null: the default order
    Bytes offer;       // what the server sends, version text included; then it closes
    Bytes answer;      // what the client sends after its version echo
    int type;          // securityType as the open leaves it
    int subtype;       // securitySubtype
    VncFailure failure;
    const char *text;    // the line that ends the open
    const char *reason;  // failureReason; null: empty
};

void runNegotiations(const std::vector<Negotiation> &cases) {
    for (const Negotiation &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        run.settings.securityList = c.list;
        run.server.send(c.offer).close();
        run.connect();
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine(c.text));
        EXPECT_EQ(run.session.failure, c.failure);
        EXPECT_EQ(run.session.securityType, c.type);
        EXPECT_EQ(run.session.securitySubtype, c.subtype);
        EXPECT_STREQ(run.session.failureReason, c.reason != nullptr ? c.reason : "");
        // After type 18 the client's hello follows at once, and nothing in the clear.
        Bytes answer = run.answer();
        EXPECT_EQ(slice(answer, 0, c.answer.size()), c.answer);
        if (c.type == kSecurityTls) {
            EXPECT_EQ(tlsRecordsProblem(answer, c.answer.size()), "");
        } else {
            EXPECT_EQ(answer.size(), c.answer.size());
        }
    }
}

Bytes join(const std::vector<Bytes> &parts) {
    Builder b;
    for (const Bytes &part : parts)
        b.append(part);
    return b.bytes;
}

// The server closes right after its offer, so every case ends with the read that follows
// the client's choice.
TEST(Security, ChoosesFromTheServersOffer) {
    const char *goAhead = "Read error on VeNCrypt subtype ack.\n";
    const char *challenge = "Read error on security handshaking.\n";
    const char *result = "Read error on security result.\n";
    const char *invalid = "Security: Invalid.\n";
    const VncFailure connection = kVncFailConnection, security = kVncFailSecurity;
    Bytes unknown255 = Builder().u8(0).u8(2).u8(0).u8(255).bytes;
    for (int i = 0; i < 255; i++)
        unknown255 = Builder().append(unknown255).u32(1000 + uint32_t(i)).bytes;
    const std::vector<Negotiation> cases = {
        // Without a list: the TLS the server offers, VeNCrypt's best subtype.
        {"Xtigervnc's default offer: TLSVnc", nullptr,
         join({version38(), types({19, 2}), subtypes({258, 2})}), choseSubtype(258), 19, 258, connection,
         goAhead, nullptr},
        {"x11vnc -ssl: X509Vnc", nullptr, join({version38(), types({19, 18}), subtypes({258, 261})}),
         choseSubtype(261), 19, 261, connection, goAhead, nullptr},
        {"every subtype: X509Vnc first", nullptr,
         join({version38(), types({19}), subtypes({257, 258, 259, 260, 262, 261})}), choseSubtype(261), 19,
         261, connection, goAhead, nullptr},
        {"x509plain before x509none", nullptr, join({version38(), types({19}), subtypes({260, 257, 262})}),
         choseSubtype(262), 19, 262, connection, goAhead, nullptr},
        {"tlsnone before type 18", nullptr, join({version38(), types({18, 19}), subtypes({257})}),
         choseSubtype(257), 19, 257, connection, goAhead, nullptr},
        {"type 18 without VeNCrypt",
         nullptr,
         join({version38(), types({2, 18})}),
         {18},
         18,
         0,
         connection,
         "TLS handshake failed: The TLS connection was non-properly terminated.\n",
         nullptr},
        {"no TLS subtype: VNC authentication, first of the list", nullptr,
         join({version38(), types({19}), subtypes({256, 2, 1})}), choseSubtype(2), 19, 2, connection,
         challenge, nullptr},
        {"no TLS subtype: None, first of the list", nullptr,
         join({version38(), types({19}), subtypes({1, 2})}), choseSubtype(1), 19, 1, connection, result,
         nullptr},
        {"TLSPlain only when named", nullptr, join({version38(), types({19}), subtypes({259})}),
         Builder().u8(19).u8(0).u8(2).bytes, 19, 0, security, invalid, nullptr},
        {"bare Plain never", nullptr, join({version38(), types({19}), subtypes({256})}),
         Builder().u8(19).u8(0).u8(2).bytes, 19, 0, security, invalid, nullptr},
        {"empty subtype list", nullptr, join({version38(), types({19}), subtypes({})}),
         Builder().u8(19).u8(0).u8(2).bytes, 19, 0, security, invalid, nullptr},
        {"255 unknown subtypes", nullptr, join({version38(), types({19}), unknown255}),
         Builder().u8(19).u8(0).u8(2).bytes, 19, 0, security, invalid, nullptr},
        {"no TLS offered: the first None or VNC authentication",
         nullptr,
         join({version38(), types({5, 2, 1})}),
         {2},
         2,
         0,
         connection,
         challenge,
         nullptr},
        // With a list: its words only, in its order.
        {"x509 only: never the clear", "x509vnc,x509none",
         join({version38(), types({19, 2}), subtypes({258, 2})}), Builder().u8(19).u8(0).u8(2).bytes, 19, 0,
         security, invalid, nullptr},
        {"vncauth offered directly",
         "vncauth",
         join({version38(), types({19, 2})}),
         {2},
         2,
         0,
         connection,
         challenge,
         nullptr},
        {"vncauth inside VeNCrypt", "vncauth", join({version38(), types({19}), subtypes({258, 2})}),
         choseSubtype(2), 19, 2, connection, challenge, nullptr},
        {"tlsplain when named", "tlsplain,tlsvnc", join({version38(), types({19}), subtypes({258, 259})}),
         choseSubtype(259), 19, 259, connection, goAhead, nullptr},
        {"anontls when named",
         "anontls",
         join({version38(), types({19, 18})}),
         {18},
         18,
         0,
         connection,
         "TLS handshake failed: The TLS connection was non-properly terminated.\n",
         nullptr},
        {"the list's order, case aside",
         "NONE,TlsVnc",
         join({version38(), types({19, 1})}),
         {1},
         1,
         0,
         connection,
         result,
         nullptr},
        {"nothing allowed offered: nothing sent",
         "tlsvnc",
         join({version38(), types({2, 1})}),
         {},
         0,
         0,
         security,
         invalid,
         nullptr},
        {"3.3 type outside the list",
         "none",
         Builder().text("RFB 003.003\n").u32(2).bytes,
         {},
         2,
         0,
         security,
         invalid,
         nullptr},
        {"3.3 type inside the list",
         "tlsvnc,vncauth",
         Builder().text("RFB 003.003\n").u32(2).bytes,
         {},
         2,
         0,
         connection,
         challenge,
         nullptr},
    };
    runNegotiations(cases);
}

TEST(Security, EachBrokenNegotiationEndsWithItsText) {
    const VncFailure security = kVncFailSecurity;
    const std::vector<Negotiation> cases = {
        {"VeNCrypt version 0.1",
         nullptr,
         join({version38(), types({19}), Builder().u8(0).u8(1).bytes}),
         {19},
         19,
         0,
         security,
         "Security: the server's VeNCrypt version is 0.1, not 0.2.\n",
         nullptr},
        {"VeNCrypt version 1.2",
         nullptr,
         join({version38(), types({19}), Builder().u8(1).u8(2).bytes}),
         {19},
         19,
         0,
         security,
         "Security: the server's VeNCrypt version is 1.2, not 0.2.\n",
         nullptr},
        {"version refused", nullptr, join({version38(), types({19}), Builder().u8(0).u8(2).u8(1).bytes}),
         Builder().u8(19).u8(0).u8(2).bytes, 19, 0, security,
         "Security: the server refused VeNCrypt version 0.2.\n", nullptr},
        {"no version",
         nullptr,
         join({version38(), types({19})}),
         {19},
         19,
         0,
         kVncFailConnection,
         "Read error on VeNCrypt version.\n",
         nullptr},
        {"no version ack", nullptr, join({version38(), types({19}), Builder().u8(0).u8(2).bytes}),
         Builder().u8(19).u8(0).u8(2).bytes, 19, 0, kVncFailConnection,
         "Read error on VeNCrypt version ack.\n", nullptr},
        {"no subtype count", nullptr, join({version38(), types({19}), Builder().u8(0).u8(2).u8(0).bytes}),
         Builder().u8(19).u8(0).u8(2).bytes, 19, 0, kVncFailConnection,
         "Read error on VeNCrypt subtype count.\n", nullptr},
        {"subtype list cut short", nullptr,
         join({version38(), types({19}), Builder().u8(0).u8(2).u8(0).u8(3).u32(258).u16(0).bytes}),
         Builder().u8(19).u8(0).u8(2).bytes, 19, 0, kVncFailConnection, "Read error on VeNCrypt subtypes.\n",
         nullptr},
        {"subtype refused", nullptr, join({version38(), types({19}), subtypes({258}), {0}}),
         choseSubtype(258), 19, 258, security, "Security: the server refused the VeNCrypt subtype TLSVnc.\n",
         nullptr},
        {"a go-ahead of 2", nullptr, join({version38(), types({19}), subtypes({261}), {2}}),
         choseSubtype(261), 19, 261, security, "Security: the server refused the VeNCrypt subtype X509Vnc.\n",
         nullptr},
        // Refusals with the server's reason, which the open keeps.
        {"3.3 refusal",
         nullptr,
         Builder().text("RFB 003.003\n").u32(0).u32(26).text("Too many security failures").bytes,
         {},
         0,
         0,
         kVncFailServerReason,
         "Security: Invalid.\n",
         "Too many security failures"},
        {"empty list",
         nullptr,
         join({version38(), Builder().u8(0).u32(7).text("go away").bytes}),
         {},
         0,
         0,
         kVncFailServerReason,
         "Server offered an empty list of security types.\n",
         "go away"},
        {"login refused", "vncauth",
         join({version38(), types({2}), kChallenge, Builder().u32(1).u32(5).text("wrong").bytes}),
         join({{2}, kResponse}), 2, 0, kVncFailPassword, "Could not authenticate\n", "wrong"},
    };
    runNegotiations(cases);
}

TEST(Security, ListsOfKnownWordsPassTheCheck) {
    struct Case {
        const char *list;
        int known;
        const char *unknown;
    } cases[] = {
        {"x509vnc,x509plain,x509none,tlsvnc,tlsnone,anontls,tlsplain,vncauth,none", 1, ""},
        {"X509Vnc,NONE", 1, ""},
        {"tlsvnc,rsaaes", 0, "rsaaes"},
        {"tls", 0, "tls"},          // whole words, not the start of one
        {"tlsvnc2", 0, "tlsvnc2"},  // nor more than one
        {"tlsvnc,,none", 0, ""},    // an empty word
        {"tlsvnc,", 0, ""},
        {"", 0, ""},
        {"plain", 0, "plain"},  // the bare subtype is no word
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        char unknown[16] = "untouched";
        EXPECT_EQ(vncCheckSecurityList(c.list, unknown, sizeof unknown), c.known);
        if (!c.known) {
            EXPECT_STREQ(unknown, c.unknown);
        }
    }
}

// ---- every subtype through TLS ----

enum class Inner { None, Vnc, Plain };

struct Subtype {
    const char *name;
    const char *list;  // -security; null: the default order
    uint8_t type;      // 18 or 19
    int subtype;       // VeNCrypt's, or for 18 the type taken from the list inside TLS
    bool x509;         // a certificate, checked against the CA file
    Inner inner;
};

// ServerInit of a 4 x 2 framebuffer named "tls".
Bytes serverInit() {
    // clang-format off
    return Builder()
        .u16(4).u16(2)                  // framebuffer size
        .u8(32).u8(24).u8(0).u8(1)      // bpp, depth, big-endian, true colour
        .u16(255).u16(255).u16(255)     // maxima
        .u8(16).u8(8).u8(0).fill(3, 0)  // shifts, padding
        .u32(3).text("tls")
        .bytes;
    // clang-format on
}

// One Raw pixel at (2, 1).
Bytes onePixelUpdate() {
    return Builder().u8(0).u8(0).u16(1).rect(2, 1, 1, 1, kEncodingRaw).pixel(0x00CCBBAA).bytes;
}

// The client's handshake after its security: ClientInit, SetPixelFormat, SetEncodings with
// one entry, the first update request.
constexpr size_t kClientInitBytes = 1 + 20 + 4 + 4 + 10;

// The server's side up to the end of the security phase: the offer, the go-ahead, TLS, the
// list inside type 18, the inner authentication and SecurityResult 0.
void scriptSecurity(ScriptedServer &server, const Subtype &c, const TestCertificate &certificate) {
    bool veNCrypt = c.type == kSecurityVeNCrypt;
    server.send(join({version38(), types({c.type}), veNCrypt ? subtypes({uint32_t(c.subtype)}) : Bytes()}));
    server.expect(12 + 1 + (veNCrypt ? 6 : 0));
    if (veNCrypt)
        server.send({1});
    if (c.x509)
        server.startTls(certificate);
    else
        server.startTls();
    if (!veNCrypt)
        server.send(types({16, uint8_t(c.subtype)})).expect(1);
    if (c.inner == Inner::Vnc)
        server.send(kChallenge).expect(16);
    if (c.inner == Inner::Plain)
        server.expect(8 + strlen(kUser) + strlen(kPassword));
    server.send(Builder().u32(0).bytes);
}

TEST(Security, EverySubtypeRunsItsAuthenticationAndTheSessionInsideTls) {
    const Subtype cases[] = {
        {"TLSNone", "tlsnone", 19, 257, false, Inner::None},
        {"TLSVnc", "tlsvnc", 19, 258, false, Inner::Vnc},
        {"TLSPlain", "tlsplain", 19, 259, false, Inner::Plain},
        {"X509None", "x509none", 19, 260, true, Inner::None},
        {"X509Vnc", "x509vnc", 19, 261, true, Inner::Vnc},
        {"X509Plain", "x509plain", 19, 262, true, Inner::Plain},
        {"type 18, then VNC authentication", "anontls", 18, 2, false, Inner::Vnc},
        {"type 18, then None", nullptr, 18, 1, false, Inner::None},
    };
    for (const Subtype &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        run.settings.securityList = c.list;
        run.settings.userName = kUser;
        run.settings.caFile = c.x509 ? testAuthority().caFile.c_str() : nullptr;
        scriptSecurity(run.server, c, testAuthority().server);
        run.server.send(serverInit()).expect(kClientInitBytes).send(onePixelUpdate());
        run.connect();
        ASSERT_EQ(run.result, 1) << run.output << run.server.tlsError();
        EXPECT_EQ(run.output,
                  c.x509 ? "Security: " + std::string(c.name) + ", TLS 1.3, certificate verified by CA\n"
                         : "Security: anonymous TLS - encrypted, but the server is not authenticated.\n");
        EXPECT_EQ(run.session.securityType, c.type);
        EXPECT_EQ(run.session.securitySubtype, c.subtype);
        EXPECT_STREQ(run.session.desktopName, "tls");
        ASSERT_EQ(vncProcessMessage(&run.session), 1);
        const auto *pixels = static_cast<const uint8_t *>(run.session.framebuffer->pixels);
        EXPECT_EQ(wirePixel(pixels + run.session.framebuffer->pitch + 2 * 4), 0x00CCBBAAu);

        // The client's stream as the server decrypted it: the inner authentication where
        // it belongs, then the rest of the handshake.
        Bytes stream = run.answer();
        size_t at = 1 + (c.type == kSecurityVeNCrypt ? 6 : 1);
        Bytes inner = c.inner == Inner::Vnc     ? kResponse
                      : c.inner == Inner::Plain ? Builder().u32(8).u32(6).text(kUser).text(kPassword).bytes
                                                : Bytes();
        EXPECT_EQ(slice(stream, at, inner.size()), inner);
        EXPECT_EQ(slice(stream, at + inner.size(), 1), Bytes{1}) << "ClientInit";
        EXPECT_EQ(stream.size(), at + inner.size() + kClientInitBytes);
        // On the wire: after the choice, TLS records and nothing else.
        Bytes raw = run.server.raw();
        EXPECT_EQ(tlsRecordsProblem(raw, 12 + (c.type == kSecurityVeNCrypt ? 7 : 1)), "");
        for (const char *secret : {kUser, kPassword})
            EXPECT_EQ(std::search(raw.begin(), raw.end(), secret, secret + strlen(secret)), raw.end())
                << secret;
    }
}

// A session says whether what it carries crosses the network in the clear, which the viewer's
// banner shows: None and VNC authentication do, in the clear or as VeNCrypt's subtypes, unless
// a gateway's tunnel (an SSH link) carries them; a TLS type does not.
TEST(Security, TheSessionSaysWhetherItCrossesTheNetworkInTheClear) {
    struct Case {
        const char *name;
        Bytes offer;   // after the version, up to the SecurityResult
        size_t asked;  // what the client sends up to the ClientInit, after its version
        bool tls;
        const char *via;
        int unencrypted;
    } cases[] = {
        {"None", join({types({1}), Builder().u32(0).bytes}), 1, false, nullptr, 1},
        {"VNC authentication", join({types({2}), kChallenge, Builder().u32(0).bytes}), 17, false, nullptr, 1},
        {"VeNCrypt's None", join({types({19}), subtypes({1}), Builder().u32(0).bytes}), 7, false, nullptr, 1},
        {"None through a gateway", join({types({1}), Builder().u32(0).bytes}), 1, false, "me@gateway", 0},
        {"TLSNone", join({types({19}), subtypes({257}), {1}}), 7, true, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        run.settings.via = c.via;
        run.server.send(join({version38(), c.offer})).expect(12 + c.asked);
        if (c.tls)
            run.server.startTls().send(Builder().u32(0).bytes);
        run.server.send(serverInit()).expect(kClientInitBytes);
        run.connect();
        ASSERT_EQ(run.result, 1) << run.output;
        EXPECT_EQ(run.session.unencrypted, c.unencrypted);
    }
}

// Anonymous TLS prefers DH, whose suites are AES-GCM, and takes ECDH from a server without
// DH (ECDH's suites are CBC with HMAC-SHA1).
TEST(Security, AnonymousTlsTakesEcdhFromAServerWithoutDh) {
    for (const char *priorities : {"NORMAL:-KX-ALL:+ANON-ECDH", "NORMAL:+ANON-ECDH:+ANON-DH"}) {
        SCOPED_TRACE(priorities);
        Opening run;
        run.server.send(join({version38(), types({19}), subtypes({257})}))
            .expect(12 + 7)
            .send({1})
            .startTls(priorities)
            .send(Builder().u32(0).append(serverInit()).bytes)
            .expect(kClientInitBytes);
        run.connect();
        EXPECT_EQ(run.result, 1) << run.output << run.server.tlsError();
    }
}

// ---- certificates ----

const Subtype kX509Vnc = {"X509Vnc", "x509vnc", 19, 261, true, Inner::Vnc};

// The server of an X509Vnc session up to ServerInit and the rest of the client's handshake.
void scriptX509Session(ScriptedServer &server, const TestCertificate &certificate) {
    scriptSecurity(server, kX509Vnc, certificate);
    server.send(serverInit()).expect(kClientInitBytes);
}

std::string portText(const Opening &run) { return "127.0.0.1:" + std::to_string(run.server.port()); }

// A case's known-hosts text with its place-holders filled in: FINGERPRINT by the certificate's
// fingerprint, FILE by the file's path, %s by the server's HOST:PORT.
std::string knownHostsText(std::string text, const std::string &fingerprint, const std::string &file,
                           const std::string &host) {
    for (size_t at; (at = text.find("FINGERPRINT")) != std::string::npos;)
        text.replace(at, 11, fingerprint);
    for (size_t at; (at = text.find("FILE")) != std::string::npos;)
        text.replace(at, 4, file);
    for (size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, host);
    return text;
}

TEST(Security, CertificatesAreCheckedAgainstTheCaFileAndTheTypedHost) {
    TestCertificate otherCa = makeAuthority("another CA");
    CertificateSpec elsewhere;
    elsewhere.commonName = "elsewhere";
    elsewhere.dnsNames = {"elsewhere.example"};
    elsewhere.addresses = {"192.0.2.7"};
    CertificateSpec localhostOnly;
    localhostOnly.commonName = "localhost";
    localhostOnly.dnsNames = {"localhost"};
    TempDir dir;
    std::string notPem = dir.path + "/not-a-ca.pem";
    ASSERT_TRUE(writeTextFile(notPem, "no certificate here\n"));
    struct Case {
        const char *name;
        TestCertificate certificate;
        const char *typedHost;  // null: the address itself
        std::string caFile;
        const char *reason;  // null: verified
    } cases[] = {
        {"signed by the CA for the address", testAuthority().server, nullptr, testAuthority().caFile,
         nullptr},
        {"for the name as typed", makeCertificate(localhostOnly, &testAuthority().ca), "localhost",
         testAuthority().caFile, nullptr},
        {"for the name, address typed", makeCertificate(localhostOnly, &testAuthority().ca), nullptr,
         testAuthority().caFile, "it is for another host"},
        {"for another host", makeCertificate(elsewhere, &testAuthority().ca), nullptr, testAuthority().caFile,
         "it is for another host"},
        {"expired", makeServerCertificate(testAuthority().ca, -10 * 86400, 5 * 86400), nullptr,
         testAuthority().caFile, "it has expired"},
        {"not valid yet", makeServerCertificate(testAuthority().ca, 86400, 5 * 86400), nullptr,
         testAuthority().caFile, "it is not valid yet"},
        {"from another CA", makeServerCertificate(otherCa), nullptr, testAuthority().caFile,
         "its issuer is not in the CA file"},
        {"self-signed", makeCertificate(elsewhere), "elsewhere.example", testAuthority().caFile,
         "its issuer is not in the CA file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        run.settings.securityList = "x509vnc";
        run.settings.caFile = c.caFile.c_str();
        run.settings.typedHost = c.typedHost;
        scriptX509Session(run.server, c.certificate);
        run.connect();
        std::string host = std::string(c.typedHost != nullptr ? c.typedHost : "127.0.0.1") + ":" +
                           std::to_string(run.server.port());
        if (c.reason == nullptr) {
            EXPECT_EQ(run.result, 1);
            EXPECT_EQ(run.output, "Security: X509Vnc, TLS 1.3, certificate verified by CA\n");
            continue;
        }
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine("Certificate of " + host + " is not trusted: " + c.reason + ".\n"));
        EXPECT_EQ(run.session.failure, kVncFailCertificate);
        // Nothing of the inner authentication went out.
        EXPECT_EQ(run.answer().size(), 7u);
    }
    // A CA file without a certificate refuses before any TLS.
    Opening run;
    run.settings.securityList = "x509vnc";
    run.settings.caFile = notPem.c_str();
    scriptX509Session(run.server, testAuthority().server);
    run.connect();
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, errorLine("No CA certificates in " + notPem + ": the file holds none.\n"));
    EXPECT_EQ(run.session.failure, kVncFailCertificate);
}

// What the trust question was asked, and how it answers.
struct Question {
    int answer = 0;
    int asked = 0;
    std::string host, via, subject, issuer, fingerprint, names;
    int port = 0;
    int forHost = -1;
    static int ask(const VncCertificateInfo *certificate, void *context) {
        auto *question = static_cast<Question *>(context);
        question->asked++;
        question->host = certificate->host;
        question->port = certificate->port;
        question->via = certificate->via != nullptr ? certificate->via : "(none)";
        question->subject = certificate->subject;
        question->issuer = certificate->issuer;
        question->fingerprint = certificate->fingerprint;
        question->names = certificate->names;
        question->forHost = certificate->forHost;
        return question->answer;
    }
    // Makes the open with these settings ask this question.
    void attach(VncConnectSettings &settings) {
        settings.askTrust = ask;
        settings.askTrustContext = this;
    }
};

// The question is told which hosts the certificate is for, and whether the host as typed is
// one of them: a certificate for another name offered in the host's place is a man in the
// middle's as often as a mistake.
TEST(Security, TheTrustQuestionIsToldTheHostsTheCertificateIsFor) {
    CertificateSpec other, commonNameOnly, localhost;
    other.commonName = "other";
    other.dnsNames = {"other.example", "www.other.example"};
    commonNameOnly.commonName = "desktop.example";
    localhost.commonName = "local";
    localhost.dnsNames = {"localhost"};
    struct Case {
        const char *name;
        TestCertificate certificate;
        const char *typedHost;  // null: the address
        const char *names;
        int forHost;
    } cases[] = {
        {"for the address", testAuthority().server, nullptr, "localhost, 127.0.0.1", 1},
        {"for the name typed", makeCertificate(localhost, &testAuthority().ca), "localhost", "localhost", 1},
        {"for other names", makeCertificate(other, &testAuthority().ca), nullptr,
         "other.example, www.other.example", 0},
        {"a common name alone", makeCertificate(commonNameOnly, &testAuthority().ca), nullptr,
         "desktop.example", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        Question question;
        run.settings.typedHost = c.typedHost;
        question.attach(run.settings);
        scriptX509Session(run.server, c.certificate);
        run.connect();
        EXPECT_EQ(question.asked, 1);
        EXPECT_EQ(question.names, c.names);
        EXPECT_EQ(question.forHost, c.forHost);
        EXPECT_EQ(run.session.failure, kVncFailCertificate);
    }
}

TEST(Security, TrustOnFirstUseKeepsTheKnownHostsFile) {
    const TestCertificate &certificate = testAuthority().server;
    const std::string line = "%s " + certificate.fingerprint + "\n";
    struct Case {
        const char *name;
        const char *before;  // the file before (%s: HOST:PORT); null: no file, nor its folder
        int answer;          // the user's
        bool asked;
        const char *how;    // the status line's end; null: refused
        const char *text;   // the refusal (%s: HOST:PORT, then the file)
        const char *after;  // the file after; null: as before
    } cases[] = {
        {"a matching line", "%s FINGERPRINT\n", 0, false, "known", nullptr, nullptr},
        {"no file: asked, yes", nullptr, 1, true, "trusted on first use", nullptr, "%s FINGERPRINT\n"},
        {"other lines: asked, yes", "# mine\n127.0.0.1:1 FINGERPRINT\nexample.org:%s ab\n", 1, true,
         "trusted on first use", nullptr,
         "# mine\n127.0.0.1:1 FINGERPRINT\nexample.org:%s ab\n%s FINGERPRINT\n"},
        {"no file: asked, no", nullptr, 0, true, nullptr, "Certificate of %s not trusted by the user.\n",
         nullptr},
        {"a changed line", "# mine\n%s 00ff\n", 1, false, nullptr,
         "Certificate of %s has changed since it was trusted (%s, line 2); refusing it.\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string folder = dir.path + "/state/fernview", file = folder + "/x509_known_hosts";
        Opening run;
        std::string host = portText(run);
        auto fill = [&](const std::string &text) {
            return knownHostsText(text, certificate.fingerprint, file, host);
        };
        if (c.before != nullptr) {
            ASSERT_EQ(mkdir((dir.path + "/state").c_str(), 0755), 0);
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            ASSERT_TRUE(writeTextFile(file, fill(c.before)));
        }
        Question question;
        question.answer = c.answer;
        run.settings.knownHostsFile = file.c_str();
        question.attach(run.settings);
        scriptX509Session(run.server, certificate);
        run.connect();
        EXPECT_EQ(question.asked, c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(question.host, "127.0.0.1");
            EXPECT_EQ(question.port, run.server.port());
            EXPECT_EQ(question.subject, certificate.subject);
            EXPECT_EQ(question.issuer, testAuthority().ca.subject);
            EXPECT_EQ(question.fingerprint, certificate.fingerprint);
        }
        if (c.how != nullptr) {
            EXPECT_EQ(run.result, 1);
            EXPECT_EQ(run.output, "Security: X509Vnc, TLS 1.3, certificate " + std::string(c.how) + "\n");
        } else {
            EXPECT_EQ(run.result, 0);
            char text[512];
            snprintf(text, sizeof text, c.text, host.c_str(), file.c_str());
            EXPECT_EQ(run.output, errorLine(text));
            EXPECT_EQ(run.session.failure, kVncFailCertificate);
        }
        if (c.after == nullptr && c.before == nullptr) {
            EXPECT_EQ(modeOf(dir.path + "/state"), -1) << "nothing made";
        } else {
            EXPECT_EQ(readFile(file), fill(c.after != nullptr ? c.after : c.before));
        }
        if (c.after != nullptr) {
            EXPECT_EQ(modeOf(file), 0600);
            // A folder made here is 0700; one that was there keeps its mode.
            EXPECT_EQ(modeOf(folder), c.before == nullptr ? 0700 : 0755);
            EXPECT_EQ(modeOf(dir.path + "/state"), c.before == nullptr ? 0700 : 0755);
        }
    }
}

// Through a gateway the server's host is a name the gateway resolves, so its lines are its
// own, "HOST:PORT via GATEWAY FINGERPRINT", keyed with the server's own port (not the tunnel's
// end, where the connection goes), and the question and texts name the gateway. A line
// without the gateway, or with another, is no line of this server's, nor is a gateway's line
// one of a direct connection's.
TEST(Security, TrustOnFirstUseThroughAGatewayHasLinesOfItsOwn) {
    const TestCertificate &certificate = testAuthority().server;
    struct Case {
        const char *name;
        const char *via;     // the gateway; null: straight to the server
        const char *before;  // the file before (%s: the direct HOST:PORT of the connection)
        int answer;          // the user's
        bool asked;
        const char *text;   // the refusal; null: taken
        const char *after;  // the file after; null: as before
    } cases[] = {
        {"its own line", "me@gw:2222", "localhost:5903 via me@gw:2222 FINGERPRINT\n", 0, false, nullptr,
         nullptr},
        {"the direct line is another server's", "me@gw:2222", "localhost:5903 FINGERPRINT\n", 1, true,
         nullptr, "localhost:5903 FINGERPRINT\nlocalhost:5903 via me@gw:2222 FINGERPRINT\n"},
        {"another gateway's line", "me@gw:2222", "localhost:5903 via gw FINGERPRINT\n", 0, true,
         "Certificate of localhost:5903 via me@gw:2222 not trusted by the user.\n", nullptr},
        {"a changed line", "me@gw:2222", "# mine\nlocalhost:5903 via me@gw:2222 00ff\n", 1, false,
         "Certificate of localhost:5903 via me@gw:2222 has changed since it was trusted (FILE, line 2); "
         "refusing "
         "it.\n",
         nullptr},
        {"a gateway's line is no direct one's", nullptr, "%s via gw FINGERPRINT\n", 1, true, nullptr,
         "%s via gw FINGERPRINT\n%s FINGERPRINT\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.path + "/x509_known_hosts";
        Opening run;
        std::string host = portText(run);
        auto fill = [&](const std::string &text) {
            return knownHostsText(text, certificate.fingerprint, file, host);
        };
        ASSERT_TRUE(writeTextFile(file, fill(c.before)));
        Question question;
        question.answer = c.answer;
        run.settings.knownHostsFile = file.c_str();
        question.attach(run.settings);
        if (c.via != nullptr) {
            run.settings.typedHost = "localhost";
            run.settings.via = c.via;
            run.settings.serverPort = 5903;
        }
        scriptX509Session(run.server, certificate);
        run.connect();
        EXPECT_EQ(question.asked, c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(question.host, c.via != nullptr ? "localhost" : "127.0.0.1");
            EXPECT_EQ(question.port, c.via != nullptr ? 5903 : run.server.port());
            EXPECT_EQ(question.via, c.via != nullptr ? c.via : "(none)");
        }
        if (c.text == nullptr) {
            EXPECT_EQ(run.result, 1);
            EXPECT_EQ(run.output.rfind("Security: X509Vnc, TLS 1.3, certificate ", 0), 0u) << run.output;
        } else {
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.output, errorLine(fill(c.text)));
            EXPECT_EQ(run.session.failure, kVncFailCertificate);
        }
        EXPECT_EQ(readFile(file), fill(c.after != nullptr ? c.after : c.before));
    }
}

TEST(Security, CertificatesOutsideTheirValidityAreRefusedWithoutACaToo) {
    struct Case {
        const char *name;
        TestCertificate certificate;
        const char *reason;
    } cases[] = {
        {"expired", makeServerCertificate(testAuthority().ca, -10 * 86400, 5 * 86400), "it has expired"},
        {"not valid yet", makeServerCertificate(testAuthority().ca, 86400, 5 * 86400), "it is not valid yet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        Question question;
        question.answer = 1;
        question.attach(run.settings);
        scriptX509Session(run.server, c.certificate);
        run.connect();
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output,
                  errorLine("Certificate of " + portText(run) + " is not trusted: " + c.reason + ".\n"));
        EXPECT_EQ(question.asked, 0);
    }
}

// ---- a trusted host stays trusted; the floor; refusals ----

// A known-hosts file with a line for 127.0.0.1:port.
struct KnownHosts {
    TempDir dir;
    std::string file = dir.path + "/x509_known_hosts";
    explicit KnownHosts(int port) {
        EXPECT_TRUE(writeTextFile(file, "127.0.0.1:" + std::to_string(port) + " " +
                                            testAuthority().server.fingerprint + "\n"));
    }
};

// A server whose certificate is trusted (its known-hosts line, or -x509ca) and that offers
// none of the types that check one is refused: nothing goes out after the version, or after
// VeNCrypt's version where only VeNCrypt's subtypes can show it; the password stays unsent.
// A -security list that names the type allows it.
TEST(Security, ATrustedHostIsSpokenToOnlyWithItsCertificate) {
    const Bytes veNCrypt = Builder().u8(19).u8(0).u8(2).bytes;  // the choice and VeNCrypt's version
    struct Case {
        const char *name;
        Bytes offer;  // after the version text
        bool caFile;  // -x509ca given, else the known-hosts line
        Bytes answer;
    } cases[] = {
        {"VNC authentication", types({2}), false, {}},
        {"None", types({1}), false, {}},
        {"VeNCrypt with TLSVnc only", join({types({19}), subtypes({258})}), false, veNCrypt},
        {"VeNCrypt with TLSVnc and its clear subtypes", join({types({19, 2}), subtypes({258, 2, 1})}), false,
         veNCrypt},
        {"type 18", types({18}), false, {}},
        {"type 18 and VNC authentication", types({18, 2}), false, {}},
        {"VNC authentication, -x509ca given", types({2}), true, {}},
        {"VeNCrypt with TLSNone, -x509ca given", join({types({19}), subtypes({257})}), true, veNCrypt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        KnownHosts known(run.server.port());
        run.settings.knownHostsFile = known.file.c_str();
        run.settings.caFile = c.caFile ? testAuthority().caFile.c_str() : nullptr;
        run.server.send(join({version38(), c.offer})).pause(20000);
        run.connect();
        EXPECT_EQ(run.result, 0);
        std::string why = c.caFile ? "-x509ca is given" : "it is trusted in " + known.file;
        EXPECT_EQ(run.output, errorLine("Security: " + portText(run) + " must show its certificate (" + why +
                                        "), but the server offers none.\n"));
        EXPECT_EQ(run.session.failure, kVncFailSecurity);
        EXPECT_EQ(run.answer(), c.answer);
    }
    // RFB 3.3: the server chooses VNC authentication, and is refused without a word.
    Opening old;
    KnownHosts known(old.server.port());
    old.settings.knownHostsFile = known.file.c_str();
    old.server.send(Builder().text("RFB 003.003\n").u32(2).append(kChallenge).bytes).pause(20000);
    old.connect();
    EXPECT_EQ(old.result, 0);
    EXPECT_EQ(old.output,
              errorLine("Security: " + portText(old) + " must show its certificate (it is trusted in " +
                        known.file + "), but the server offers none.\n"));
    EXPECT_EQ(old.answer(), Bytes());

    // Named on purpose, the clear is taken.
    Opening named;
    KnownHosts line(named.server.port());
    named.settings.knownHostsFile = line.file.c_str();
    named.settings.securityList = "vncauth";
    named.server.send(join({version38(), types({19, 2})})).expect(12 + 1).send(kChallenge).close();
    named.connect();
    EXPECT_EQ(named.output, errorLine("Read error on security result.\n"));
    EXPECT_EQ(named.answer(), join({{2}, kResponse}));
}

// The known-hosts file must be a regular file of at most 1 MiB: a FIFO there would hang the
// open, /dev/zero never end its read, a large file be read whole. Anything else is refused
// before the choice, unread, and at once.
TEST(Security, AKnownHostsFileThatIsNoSmallRegularFileIsRefusedUnread) {
    TempDir dir;
    std::string fifo = dir.path + "/fifo", folder = dir.path + "/folder", large = dir.path + "/large";
    std::string whole = dir.path + "/whole";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(writeTextFile(large, std::string(2 << 20, '#')));
    struct Case {
        const char *name;
        std::string file;
        bool refused;
    } cases[] = {
        {"a FIFO", fifo, true},
        {"a device", "/dev/zero", true},
        {"a folder", folder, true},
        {"2 MiB", large, true},
        {"1 MiB with the line at its end", whole, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        std::string line = "127.0.0.1:" + std::to_string(run.server.port()) + " " +
                           testAuthority().server.fingerprint + "\n";
        ASSERT_TRUE(writeTextFile(whole, std::string((1 << 20) - line.size() - 1, '#') + "\n" + line));
        run.settings.knownHostsFile = c.file.c_str();
        run.server.send(join({version38(), types({2})})).pause(20000);
        auto started = std::chrono::steady_clock::now();
        run.connect();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(run.result, 0);
        if (c.refused) {
            EXPECT_EQ(run.output, errorLine("Certificate of " + portText(run) + " is not trusted: " + c.file +
                                            " is not a regular file of at most 1 MiB.\n"));
            EXPECT_EQ(run.session.failure, kVncFailCertificate);
        } else {
            EXPECT_EQ(run.session.failure, kVncFailSecurity) << "the line is read: the host is trusted";
        }
        EXPECT_EQ(run.answer(), Bytes());
    }
}

// A server below the floor (TLS 1.0 or 1.1, or the static RSA key exchange, which has no
// forward secrecy) fails the handshake with GnuTLS's text; TLS 1.2 with ECDHE is above it.
TEST(Security, ServersBelowTheFloorFailTheHandshake) {
    const TestCertificate rsa = makeRsaServerCertificate(testAuthority().ca);
    const Subtype tlsVnc = {"TLSVnc", "tlsvnc", 19, 258, false, Inner::Vnc};
    const char *kOldVersion =
        "TLS handshake failed: A packet with illegal or unsupported version was received.\n";
    struct Case {
        const char *name;
        const Subtype &subtype;
        const TestCertificate *certificate;  // null: anonymous
        const char *priorities;
        const char *text;  // null: the handshake goes through, in TLS 1.2
    } cases[] = {
        {"X509 in TLS 1.1", kX509Vnc, &testAuthority().server, "NORMAL:-VERS-ALL:+VERS-TLS1.1", kOldVersion},
        {"X509 in TLS 1.0", kX509Vnc, &testAuthority().server, "NORMAL:-VERS-ALL:+VERS-TLS1.0", kOldVersion},
        {"X509 with static RSA", kX509Vnc, &rsa, "NORMAL:-VERS-TLS1.3:-KX-ALL:+RSA",
         "TLS handshake failed: A TLS fatal alert has been received. (Handshake failed)\n"},
        {"anonymous in TLS 1.1", tlsVnc, nullptr, "NORMAL:-VERS-ALL:+VERS-TLS1.1:+ANON-ECDH:+ANON-DH",
         kOldVersion},
        {"X509 in TLS 1.2 with ECDHE", kX509Vnc, &rsa, "NORMAL:-VERS-TLS1.3:-KX-ALL:+ECDHE-RSA", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        run.settings.caFile = c.certificate != nullptr ? testAuthority().caFile.c_str() : nullptr;
        run.server.send(join({version38(), types({19}), subtypes({uint32_t(c.subtype.subtype)})}))
            .expect(12 + 7)
            .send({1});
        if (c.certificate != nullptr)
            run.server.startTls(*c.certificate, c.priorities);
        else
            run.server.startTls(c.priorities);
        run.server.send(kChallenge).expect(16).send(Builder().u32(0).append(serverInit()).bytes);
        run.server.expect(kClientInitBytes);
        run.connect();
        if (c.text == nullptr) {
            EXPECT_EQ(run.result, 1) << run.output << run.server.tlsError();
            EXPECT_EQ(run.output, "Security: X509Vnc, TLS 1.2, certificate verified by CA\n");
            continue;
        }
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine(c.text));
        EXPECT_EQ(run.session.failure, kVncFailConnection);
    }
}

// A server that refuses the connection (an empty list of types, the type 0 of RFB 3.3, a
// failed SecurityResult) and holds it open is not waited for: the line and the failure come
// at once. A reason it sent with the refusal is kept.
TEST(Security, ARefusalThatHoldsTheConnectionEndsTheOpenAtOnce) {
    const Bytes reason = Builder().u32(7).text("go away").bytes;
    const Bytes authenticated = join({types({2}), kChallenge});
    struct Case {
        const char *name;
        Bytes refusal;  // after the version text
        bool v33;
        size_t answered;  // what the client sends after the version
        VncFailure failure;
        const char *text;
        const char *reason;
    } cases[] = {
        {"an empty list",
         {0},
         false,
         0,
         kVncFailServerReason,
         "Server offered an empty list of security types.\n",
         ""},
        {"an empty list with its reason", join({{0}, reason}), false, 0, kVncFailServerReason,
         "Server offered an empty list of security types.\n", "go away"},
        {"3.3: type 0", Builder().u32(0).bytes, true, 0, kVncFailServerReason, "Security: Invalid.\n", ""},
        {"3.3: type 0 with its reason", join({Builder().u32(0).bytes, reason}), true, 0, kVncFailServerReason,
         "Security: Invalid.\n", "go away"},
        {"a failed SecurityResult", join({authenticated, Builder().u32(1).bytes}), false, 17,
         kVncFailPassword, "Could not authenticate\n", ""},
        {"half a reason", join({{0}, Builder().u32(7).text("go").bytes}), false, 0, kVncFailServerReason,
         "Server offered an empty list of security types.\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        run.settings.securityList = c.v33 ? nullptr : "vncauth";
        run.server.send(join({Builder().text(c.v33 ? "RFB 003.003\n" : "RFB 003.008\n").bytes, c.refusal}))
            .pause(20000);
        auto started = std::chrono::steady_clock::now();
        run.connect();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine(c.text));
        EXPECT_EQ(run.session.failure, c.failure);
        EXPECT_STREQ(run.session.failureReason, c.reason);
        EXPECT_EQ(run.answer().size(), c.answered);
    }
}

// ---- broken handshakes, TLS after the open ----

TEST(Security, AHandshakeTheServerBreaksOffEndsWithGnuTlsReason) {
    const Bytes offer = join({version38(), types({19}), subtypes({258})});
    struct Case {
        const char *name;
        std::function<void(ScriptedServer &)> breakOff;  // after the go-ahead
        const char *text;
    } cases[] = {
        {"closed after the client's hello", [](ScriptedServer &s) { s.expect(1).close(); },
         "TLS handshake failed: The TLS connection was non-properly terminated.\n"},
        {"reset after the client's hello", [](ScriptedServer &s) { s.expect(1).reset(); },
         "TLS handshake failed: Error in the pull function.\n"},
        {"plaintext RFB instead of TLS", [](ScriptedServer &s) { s.send(kChallenge).send(serverInit()); },
         "TLS handshake failed: An unexpected TLS packet was received.\n"},
        {"plaintext sent with the go-ahead", [](ScriptedServer &) {},
         "TLS handshake failed: An unexpected TLS packet was received.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        bool withGoAhead =
            c.breakOff == nullptr || std::string(c.name).find("with the go-ahead") != std::string::npos;
        run.server.send(offer).expect(12 + 7).send(withGoAhead ? join({{1}, kChallenge, kChallenge})
                                                               : Bytes{1});
        c.breakOff(run.server);
        run.connect();
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine(c.text));
        EXPECT_EQ(run.session.failure, kVncFailConnection);
        EXPECT_EQ(run.session.thread, nullptr);
    }
}

// A server (or a captive portal) that accepts and then says nothing fails the open once a
// receive has waited out the silence limit, in the clear and inside TLS, as a connection that
// failed; the session that opens has no limit on its receives.
TEST(Security, AServerThatGoesQuietFailsTheOpenAfterTheSilenceLimit) {
    struct Case {
        const char *name;
        std::function<void(ScriptedServer &)> script;
        const char *text;
    } cases[] = {
        {"quiet from the accept", [](ScriptedServer &s) { s.pause(20000); },
         "Read error on server version.\n"},
        {"quiet on the client's TLS hello",
         [](ScriptedServer &s) {
             s.send(join({version38(), types({19}), subtypes({258})}))
                 .expect(12 + 7)
                 .send({1})
                 .expect(1)
                 .pause(20000);
         },
         "TLS handshake failed: Error in the pull function.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        run.settings.silenceLimit = 200;
        c.script(run.server);
        auto started = std::chrono::steady_clock::now();
        run.connect();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine(c.text));
        EXPECT_EQ(run.session.failure, kVncFailConnection);
    }
    Opening run;
    run.settings.silenceLimit = 200;
    run.server.send(join({version38(), types({1})}))
        .expect(12 + 1)
        .send(Builder().u32(0).append(serverInit()).bytes);
    run.server.expect(kClientInitBytes);
    run.connect();
    ASSERT_EQ(run.result, 1) << run.output;
    timeval limit{1, 1};
    socklen_t size = sizeof limit;
    ASSERT_EQ(getsockopt(run.session.socketFd, SOL_SOCKET, SO_RCVTIMEO, &limit, &size), 0);
    EXPECT_EQ(limit.tv_sec, 0);
    EXPECT_EQ(limit.tv_usec, 0);
}

// The server's side of the stream cut after every byte, inside its TLS flights and around
// them: every cut ends the open with one line, never in the clear and never hanging.
TEST(Security, AStreamCutAtAnyByteOfTheTlsHandshakeEndsWithOneLine) {
    const Subtype cases[] = {
        {"TLSVnc", "tlsvnc", 19, 258, false, Inner::Vnc},
        {"X509None", "x509none", 19, 260, true, Inner::None},
    };
    for (const Subtype &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t offered = 12 + 2 + 2 + 1 + 1 + 4 + 1;  // version, list, VeNCrypt, go-ahead
        size_t cut = offered, lastHandshakeCut = 0;
        for (;; cut += c.x509 ? 7 : 1) {
            Opening run;
            run.settings.securityList = c.list;
            run.settings.caFile = testAuthority().caFile.c_str();
            scriptSecurity(run.server, c, testAuthority().server);
            run.server.send(serverInit()).expect(kClientInitBytes).limitSent(cut);
            run.connect();
            if (run.result == 1)
                break;
            // The status line once the handshake is through, and one error line, which inside
            // TLS what TLS said follows.
            std::string status =
                "Security: anonymous TLS - encrypted, but the server is not authenticated.\n";
            if (c.x509)
                status = "Security: X509None, TLS 1.3, certificate verified by CA\n";
            bool through = run.output.rfind(status, 0) == 0;
            std::string error = through ? run.output.substr(status.size()) : run.output;
            ASSERT_EQ(error.rfind(">>> Error: ", 0), 0u) << "cut at " << cut << ": " << run.output;
            size_t end = error.find('\n') + 1;
            if (through && error.size() > end) {
                std::string said = error.substr(end);
                EXPECT_EQ(said.rfind(">>> Error: TLS: ", 0), 0u) << "cut at " << cut << ": " << said;
                EXPECT_EQ(said.find('\n'), said.size() - 1) << "cut at " << cut << ": " << said;
            } else {
                ASSERT_EQ(error.size(), end) << "cut at " << cut << ": " << run.output;
            }
            if (error.find("TLS handshake failed: ") != std::string::npos)
                lastHandshakeCut = cut;
            // What went out after the choice is TLS alone, whatever broke.
            EXPECT_EQ(tlsRecordsProblem(run.answerRaw(), 12 + 7), "") << "cut at " << cut;
            ASSERT_LT(cut, offered + 20000u) << "the open never succeeded";
        }
        EXPECT_GT(lastHandshakeCut, offered + 100) << "cuts inside the server's TLS flight";
    }
}

// What TLS does after the open: its closing alert or a dropped connection end the stream
// as a plain connection's end does; a key update between messages changes nothing; a
// renegotiation or an alert inside an update ends it. A read that fails is followed by a
// line of what TLS said.
TEST(Security, TlsAfterTheOpen) {
    const Bytes cut = Builder().u8(0).u8(0).u16(1).u16(0).bytes;  // an update cut in its rectangle header
    const Subtype anonymous = {"TLSNone", "tlsnone", 19, 257, false, Inner::None};
    const Subtype x509 = {"X509None", "x509none", 19, 260, true, Inner::None};
    using Step = std::function<void(ScriptedServer &)>;
    struct Case {
        const char *name;
        const Subtype &subtype;
        Step stream;       // the server's side after the handshake; then it resets the connection
        int handled;       // messages vncProcessMessage handles
        const char *text;  // the line it ends with; null: any one line
    } cases[] = {
        {"closing alert between messages", anonymous,
         [](ScriptedServer &s) { s.send({2}).send({2}).close(); }, 2, ""},
        {"connection ends between messages", anonymous, [](ScriptedServer &s) { s.send({2}); }, 1, ""},
        {"closing alert inside an update", anonymous, [&](ScriptedServer &s) { s.send(cut).close(); }, 0,
         "Read error on server rectangle. Got 2 instead of 12.result,\n"
         ">>> Error: TLS: the server closed the TLS session\n"},
        {"connection ends inside a rectangle", anonymous,
         [](ScriptedServer &s) { s.send(Builder().u8(0).u8(0).u16(1).rect(0, 0, 2, 2, 0).fill(5, 1).bytes); },
         0, nullptr},
        {"key update between messages", x509,
         [](ScriptedServer &s) { s.send({2}).keyUpdate().send({2}).pause(100); }, 2, ""},
        {"renegotiation inside an update", anonymous, [&](ScriptedServer &s) { s.send(cut).rehandshake(); },
         0,
         "Read error on server rectangle. Got -1 instead of 12.result,\n"
         ">>> Error: TLS: Rehandshake was requested by the peer.\n"},
        {"alert inside an update", x509, [&](ScriptedServer &s) { s.send(cut).alert(); }, 0,
         "Read error on server rectangle. Got -1 instead of 12.result,\n"
         ">>> Error: TLS: A TLS fatal alert has been received. (Internal error)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opening run;
        run.settings.securityList = c.subtype.list;
        run.settings.caFile = testAuthority().caFile.c_str();
        scriptSecurity(run.server, c.subtype, testAuthority().server);
        run.server.send(serverInit()).expect(kClientInitBytes);
        c.stream(run.server);
        run.server.reset();
        run.connect();
        ASSERT_EQ(run.result, 1);
        int handled = 0;
        std::string output = captureStdout([&] {
            while (vncProcessMessage(&run.session))
                handled++;
        });
        EXPECT_EQ(handled, c.handled);
        if (c.text != nullptr) {
            EXPECT_EQ(output, errorLine(c.text));
        } else {
            // The decoder's line, and what TLS said.
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
            EXPECT_NE(output.find("\n>>> Error: TLS: "), std::string::npos) << output;
        }
    }
}

// Bytes that TLS has decrypted and holds count as readable: the socket itself would not
// wake the wait for them.
TEST(Security, TheWaitCountsBytesThatTlsHolds) {
    Opening run;
    scriptSecurity(run.server, {"TLSNone", "tlsnone", 19, 257, false, Inner::None}, testAuthority().server);
    run.server.send(serverInit()).expect(kClientInitBytes).send(join({{2}, {2}, {2}})).pause(60000);
    run.connect();
    ASSERT_EQ(run.result, 1);
    // Unbuffered, each receive takes only what is asked of TLS's record.
    VncInternals *in = run.session.internals;
    free(in->receiveBuffer);
    in->receiveBuffer = nullptr;
    in->receiveStart = in->receiveEnd = 0;
    ASSERT_GT(vncWaitReadable(&run.session, 5000000), 0);
    for (int bell = 0; bell < 3; bell++) {
        SCOPED_TRACE(bell);
        EXPECT_GT(vncWaitReadable(&run.session, 0), 0);
        EXPECT_EQ(vncProcessMessage(&run.session), 1);
    }
    EXPECT_EQ(vncWaitReadable(&run.session, 0), 0);
}

// The receiving thread sends the queued input and the update request after it in one send:
// through TLS that is one record, which the server reads in one piece (GnuTLS hands over one
// record per receive).
TEST(Security, QueuedInputAndTheUpdateRequestGoInOneRecord) {
    Opening run;
    run.settings.frameRate = 50;
    scriptSecurity(run.server, {"TLSNone", "tlsnone", 19, 257, false, Inner::None}, testAuthority().server);
    run.server.send(serverInit()).expect(kClientInitBytes).pause(60000);
    run.connect();
    ASSERT_EQ(run.result, 1);
    for (uint32_t keysym : {0x61u, 0x62u, 0xFF0Du})
        ASSERT_EQ(vncQueueKeyEvent(&run.session, 1, keysym), 1);
    ASSERT_EQ(vncStartSession(&run.session), 1);
    // The version echo, VeNCrypt's 7 bytes in the clear, then the handshake inside TLS.
    const size_t handshake = 12 + 7 + kClientInitBytes;
    // clang-format off
    const Bytes flush = Builder()
                            .u8(4).u8(1).u16(0).u32(0x61)           // KeyEvent: a down
                            .u8(4).u8(1).u16(0).u32(0x62)           // b down
                            .u8(4).u8(1).u16(0).u32(0xFF0D)         // Return down
                            .u8(3).u8(1).u16(0).u16(0).u16(4).u16(2)  // incremental request, 4 x 2
                            .bytes;
    // clang-format on
    ASSERT_TRUE(run.server.waitReceived(handshake + flush.size()));
    size_t at = 0;
    Bytes piece;
    for (const ScriptedServer::Chunk &chunk : run.server.chunks()) {
        if (at == handshake)
            piece = chunk.data;
        at += chunk.data.size();
    }
    EXPECT_EQ(piece, flush);
}

// ---- teardown ----

// An open on another thread is aborted while its TLS handshake waits for the server, at a
// random moment of it: the open returns at once with kVncFailAborted and logs nothing, and
// the close releases the TLS state once. Clean under ThreadSanitizer and ASan's leak check.
TEST(Security, AbortDuringTheTlsHandshakeIsPromptAndSilent) {
    std::mt19937 random(7);
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Opening run;
        run.settings.securityList = "x509vnc,tlsvnc";
        run.settings.caFile = testAuthority().caFile.c_str();
        const Subtype &c =
            round % 2 == 0 ? kX509Vnc : Subtype{"TLSVnc", "tlsvnc", 19, 258, false, Inner::Vnc};
        run.server.send(join({version38(), types({19}), subtypes({uint32_t(c.subtype)})}))
            .expect(12 + 7)
            .send({1});
        // Every third round the server sits on the client's hello; the others run the
        // handshake, so the abort lands wherever it is.
        if (round % 3 == 0)
            run.server.expect(1).pause(20000);
        else if (c.x509)
            run.server.startTls(testAuthority().server).send(kChallenge).expect(16).pause(20000);
        else
            run.server.startTls().send(kChallenge).expect(16).pause(20000);
        run.server.start();
        std::atomic<int> result{-1};
        std::string output = captureStdout([&] {
            std::thread opener([&] { result = vncConnectSession(&run.session, &run.settings); });
            ASSERT_TRUE(run.server.waitRaw(12 + 7 + 1));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            auto aborted = std::chrono::steady_clock::now();
            vncAbortOpen(&run.session);
            opener.join();
            EXPECT_LT(std::chrono::steady_clock::now() - aborted, std::chrono::seconds(2));
        });
        EXPECT_EQ(result, 0);
        // Nothing but the status line of a handshake that was through before the abort.
        if (output.rfind("Security: ", 0) == 0)
            output.erase(0, output.find('\n') + 1);
        EXPECT_EQ(output, "");
        EXPECT_EQ(run.session.failure, kVncFailAborted);
        vncCloseSession(&run.session);
        EXPECT_EQ(run.session.internals, nullptr);
        EXPECT_EQ(run.session.socketFd, 0);
        if (HasFailure())
            break;
    }
    // An abort that comes before the open has made its socket stops it when it does.
    Opening early;
    early.server.start();
    vncAbortOpen(&early.session);
    std::string output =
        captureStdout([&] { early.result = vncConnectSession(&early.session, &early.settings); });
    EXPECT_EQ(early.result, 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(early.session.failure, kVncFailAborted);
}

// A connect that waits (the listener's queue is full, so its handshake is not answered) is
// ended by the abort at once, wherever the abort finds the open once it has made its socket:
// before its connect has begun, or inside it.
TEST(Security, AbortWakesAConnectThatWaits) {
    FullListener full;
    ASSERT_GE(full.listener, 0);
    // The fault is a connect that waits on for as long as TCP tries (many seconds); an
    // emulated machine may take longer than a real one for the rest.
    const int promptMs = testEmulator() != nullptr ? 5000 : 1000;
    std::mt19937 random(5);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        VncSession session{};
        VncConnectSettings settings = loopbackSettings(full.port);
        std::atomic<int> result{-1};
        std::atomic<bool> ended{false};
        bool prompt = false;
        std::string output = captureStdout([&] {
            std::thread opener([&] {
                result = vncConnectSession(&session, &settings);
                ended = true;
            });
            // Watched without a pause: the abort may come before the connect has begun. Every
            // other round gives the open time to be inside its connect.
            while (session.openFd.load() <= 0 && !ended.load()) {
            }
            if (round % 2 == 1)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
            vncAbortOpen(&session);
            prompt = waitFor([&] { return ended.load(); }, promptMs);
            if (!prompt)
                shutdown(session.socketFd, SHUT_RDWR);  // ends the open, for the next round
            opener.join();
        });
        EXPECT_TRUE(prompt) << "the abort did not end the open";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(output, "");
        EXPECT_EQ(session.failure, kVncFailAborted);
        vncCloseSession(&session);
        if (HasFailure())
            break;
    }
}

// The receiving thread of a TLS session is stopped by the close wherever it is: waiting,
// inside a record, or in the middle of a stream of updates.
TEST(Security, CloseDuringATlsSessionIsPromptAndSilent) {
    std::mt19937 random(11);
    Builder updates;
    for (int i = 0; i < 200; i++)
        updates.append(onePixelUpdate());
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Opening run;
        run.settings.frameRate = 100;
        scriptSecurity(run.server, {"TLSVnc", "tlsvnc", 19, 258, false, Inner::Vnc}, testAuthority().server);
        run.server.send(serverInit()).expect(kClientInitBytes);
        if (round % 2 == 0)
            run.server.send(updates.bytes);
        run.server.pause(20000);
        run.server.start();
        std::string output = captureStdout([&] {
            ASSERT_EQ(vncOpenSession(&run.session, &run.settings), 1);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            auto closing = std::chrono::steady_clock::now();
            vncCloseSession(&run.session);
            EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
        });
        EXPECT_EQ(output, "Security: anonymous TLS - encrypted, but the server is not authenticated.\n");
        EXPECT_EQ(run.session.thread, nullptr);
        EXPECT_EQ(run.session.internals, nullptr);
        if (HasFailure())
            break;
    }
}

}  // namespace
