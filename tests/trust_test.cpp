// What the user of the fernview program sees of its security, against scripted servers: a
// trusted host refused when it offers less than its certificate, servers below the TLS floor,
// a refusal that holds the connection, the trust question's names and its printable text,
// and the password gone from the process's memory once the open is through.
#include "authority.h"
#include "certificates.h"
#include "emulator.h"
#include "fernview_run.h"
#include "options.h"
#include "real_server.h"
#include "scripted_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const Bytes kVersion = Builder().text("RFB 003.008\n").bytes;

std::string where(const ScriptedServer &server) { return "127.0.0.1:" + std::to_string(server.port()); }

// fernview's options for the scripted server, a password given.
std::vector<std::string> options(const ScriptedServer &server, std::vector<std::string> more = {}) {
    more.insert(more.end(), {"-password", "pw", "-port", std::to_string(server.port()), "127.0.0.1"});
    return more;
}

// With the certificate of 127.0.0.1:PORT trusted (a known-hosts line), a server that offers VNC
// authentication, None, VeNCrypt with TLSVnc alone or type 18 gets nothing in the clear past
// the negotiation, and fernview exits with status 1 and the refusal.
TEST(Trust, ATrustedHostThatOffersLessIsRefusedWithStatus1) {
    struct Case {
        const char *name;
        Bytes offer;  // after the version
        Bytes sent;   // what the client sends after its version
    } cases[] = {
        {"VNC authentication", Builder().u8(1).u8(2).bytes, {}},
        {"None", Builder().u8(1).u8(1).bytes, {}},
        {"VeNCrypt with TLSVnc alone", Builder().u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(258).bytes,
         Builder().u8(19).u8(0).u8(2).bytes},
        {"type 18", Builder().u8(1).u8(18).bytes, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string known = dir.path + "/x509_known_hosts";
        ScriptedServer server;
        ASSERT_TRUE(writeTextFile(known, where(server) + " " + testAuthority().server.fingerprint + "\n"));
        server.send(Builder().append(kVersion).append(c.offer).bytes).pause(20000);
        server.start();
        Outcome run = runFernview(options(server, {"-knownhosts", known}));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find(">>> Error: Security: " + where(server) +
                               " must show its certificate (it is trusted in " + known +
                               "), but the server offers none.\nNo connection to " + where(server) + "\n"),
                  std::string::npos)
            << run.out;
        ASSERT_TRUE(server.waitClientClosed());
        EXPECT_EQ(server.received(), Builder().append(kVersion).append(c.sent).bytes);
    }
}

// A TLS 1.1 server and one with the static RSA key exchange alone are refused.
TEST(Trust, ServersBelowTheFloorAreRefusedWithStatus1) {
    const TestCertificate rsa = makeRsaServerCertificate(testAuthority().ca);
    struct Case {
        const char *name;
        const TestCertificate *certificate;
        const char *priorities;
        const char *text;
    } cases[] = {
        {"TLS 1.1", &testAuthority().server, "NORMAL:-VERS-ALL:+VERS-TLS1.1",
         "A packet with illegal or unsupported version was received."},
        {"static RSA", &rsa, "NORMAL:-VERS-TLS1.3:-KX-ALL:+RSA",
         "A TLS fatal alert has been received. (Handshake failed)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.send(Builder().append(kVersion).u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(261).bytes)
            .expect(12 + 7);
        server.send({1}).startTls(*c.certificate, c.priorities).pause(20000);
        server.start();
        Outcome run = runFernview(options(server, {"-x509ca", testAuthority().caFile}));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find(">>> Error: TLS handshake failed: " + std::string(c.text) +
                               "\nNo connection to " + where(server) + "\n"),
                  std::string::npos)
            << run.out;
    }
}

// A server that sends an empty list of types and holds the connection: fernview exits within
// a second with the line of it.
TEST(Trust, AnEmptyListEndsTheRunWithinASecond) {
    ScriptedServer server;
    server.send(Builder().append(kVersion).u8(0).bytes).pause(20000);
    server.start();
    auto started = std::chrono::steady_clock::now();
    Outcome run = runFernview(options(server));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(">>> Error: Server offered an empty list of security types.\nNo connection to " +
                           where(server) + "\n"),
              std::string::npos)
        << run.out;
}

// The trust question of a certificate for other hosts says so before it asks; the names and
// the subject show as printable text: C0 and C1 controls, characters that turn the text's
// direction and bytes of no valid UTF-8 become '?', printable UTF-8 stays.
TEST(Trust, TheTrustQuestionNamesOtherHostsInPrintableText) {
    CertificateSpec spec;
    spec.commonName =
        "caf\xC3\xA9 \xC2\x9B"
        "2J \xE2\x80\xAE"
        "txe.elif \xFF!";
    spec.dnsNames = {"other.example", "www.other.example"};
    TestCertificate certificate = makeCertificate(spec, &testAuthority().ca);
    ASSERT_FALSE(certificate.fingerprint.empty());
    ScriptedServer server;
    server.send(Builder().append(kVersion).u8(1).u8(19).u8(0).u8(2).u8(0).u8(1).u32(261).bytes)
        .expect(12 + 7);
    server.send({1}).startTls(certificate).pause(20000);
    server.start();
    TempDir dir;
    Outcome run = runFernview(options(server, {"-knownhosts", dir.path + "/known"}), "no\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\n  Subject:     CN=caf\xC3\xA9 ?2J ?txe.elif ?!\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(
                  "\n  SHA-256:     " + certificate.fingerprint +
                  "\nIt names other.example, www.other.example, not 127.0.0.1.\nTrust this certificate for " +
                  where(server) + "? (yes/no) "),
              std::string::npos)
        << run.out;
}

// A region of a process's memory, as /proc/PID/smaps lists it.
struct Region {
    unsigned long start, end;  // its addresses
    bool readable;             // its permissions begin with r
    long resident;             // kB of it in memory
};

// Whether text is anywhere in the memory of process pid that is readable and in use: a
// region of which nothing is resident holds nothing, and regions of a GiB and more are the
// sanitizers' shadow memory, never the program's own data.
bool inMemoryOf(pid_t pid, const std::string &text) {
    constexpr unsigned long kLargest = 1ul << 30, kChunk = 1ul << 20;
    std::vector<Region> regions;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start = 0, end = 0;
        char permissions[8] = "";
        if (sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, permissions) == 3)
            regions.push_back({start, end, permissions[0] == 'r', 0});
        else if (line.rfind("Rss:", 0) == 0 && !regions.empty())
            regions.back().resident = atol(line.c_str() + 4);
    }
    int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (memory < 0)
        return false;
    bool found = false;
    std::vector<char> bytes(kChunk + text.size());
    for (const Region &region : regions) {
        if (!region.readable || region.resident == 0 || region.end - region.start >= kLargest)
            continue;
        // Chunk by chunk, each read with the text's length more, so that no match is cut.
        for (unsigned long at = region.start; !found && at < region.end; at += kChunk) {
            ssize_t got = pread(memory, bytes.data(), std::min<unsigned long>(bytes.size(), region.end - at),
                                off_t(at));
            if (got <= 0)
                break;
            found = std::search(bytes.begin(), bytes.begin() + got, text.begin(), text.end()) !=
                    bytes.begin() + got;
        }
        if (found)
            break;
    }
    close(memory);
    return found;
}

// Once the session is open the password is gone from fernview's memory, typed at the prompt
// or given with -password, short or long; only -reconnect keeps it, for the tries.
TEST(Trust, ThePasswordIsWipedOnceTheOpenIsThrough) {
    if (const char *emulator = testEmulator())
        GTEST_SKIP() << "under " << emulator
                     << ": the process is the emulator's, whose own argument vector keeps the password";
    struct Case {
        const char *name;
        std::string password;
        bool prompted;
        bool reconnect;
    } cases[] = {
        {"typed at the prompt", "fernview-secret-at-the-prompt", true, false},
        {"a short one on the command line", "Wq7#Fv2k", false, false},
        {"a long one on the command line", "fernview-secret-on-the-command-line", false, false},
        {"kept for -reconnect", "fernview-secret-for-the-tries", true, true},
    };
    const Bytes handshake = serverHandshake(64, 48);
    const Bytes serverInit(handshake.begin() + 18, handshake.end());  // after version, types and result
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.send(Builder().append(kVersion).u8(1).u8(2).fill(16, 0x5A).bytes).expect(12 + 1 + 16);
        server.send(Builder().u32(0).append(serverInit).bytes)
            .expect(clientHandshakeLength(1) - 13)
            .pause(20000);
        server.start();
        std::vector<std::string> argv = {FERNVIEW_BINARY, "-method", "raw"};
        if (!c.prompted)
            argv.insert(argv.end(), {"-password", c.password});
        if (c.reconnect)
            argv.push_back("-reconnect");
        argv.insert(argv.end(), {"-port", std::to_string(server.port()), "127.0.0.1"});
        TempDir dir;
        ChildProcess fernview(argv, {"SDL_VIDEODRIVER=dummy"}, dir.path + "/out",
                              c.prompted ? c.password + "\n" : "");
        ASSERT_TRUE(server.waitReceived(clientHandshakeLength(1) + 16)) << "the session opens";
        if (c.reconnect) {
            EXPECT_TRUE(inMemoryOf(fernview.pid, c.password)) << "the tries need it";
        } else {
            EXPECT_TRUE(waitFor([&] { return !inMemoryOf(fernview.pid, c.password); }, 5000));
        }
        EXPECT_TRUE(fernview.running());
    }
}

}  // namespace
