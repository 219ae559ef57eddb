// The opening handshake against a real Xtigervnc on loopback, with VNC authentication,
// with TLSVnc from the server's own security types, and with no security.
#include "loopback_session.h"
#include "real_server.h"
#include "scripted_server.h"

#include "vnc.h"

#include <string>

namespace {

const char *kMethods = "hextile,rre,copyrect,raw";

struct Opened {
    int result = -1;
    std::string output;  // everything logged by the open and the close
};

// Opens a session, lets check look at it while it runs, then closes it.
template <typename Check> Opened openAndClose(const VncServer &server, const char *password, Check check) {
    VncSession session{};
    Opened opened;
    opened.output = captureStdout([&] {
        opened.result = openLoopback(&session, server.port, kMethods, password, 25);
        check(session);
        vncCloseSession(&session);
    });
    EXPECT_EQ(session.thread, nullptr);
    EXPECT_EQ(session.socketFd, 0);
    return opened;
}

TEST(HandshakeReal, OpensWithVncAuthentication) {
    auto server = VncServer::start("640x480", "fernpass", "fernview-auth");
    ASSERT_NE(server, nullptr);
    Opened opened = openAndClose(*server, "fernpass", [](const VncSession &session) {
        EXPECT_NE(session.thread, nullptr);
        EXPECT_EQ(session.securityType, 2);
        EXPECT_EQ(session.fbWidth, 640);
        EXPECT_EQ(session.fbHeight, 480);
        EXPECT_STREQ(session.desktopName, "fernview-auth");
    });
    EXPECT_EQ(opened.result, 1);
    EXPECT_EQ(opened.output, "");
}

TEST(HandshakeReal, OpensWithoutSecurity) {
    auto server = VncServer::start("800x600", "", "fernview-none");
    ASSERT_NE(server, nullptr);
    Opened opened = openAndClose(*server, "", [](const VncSession &session) {
        EXPECT_NE(session.thread, nullptr);
        EXPECT_EQ(session.versionMinor, 8);  // so the SecurityResult after None was read
        EXPECT_EQ(session.securityType, 1);
        EXPECT_EQ(session.fbWidth, 800);
        EXPECT_EQ(session.fbHeight, 600);
        EXPECT_STREQ(session.desktopName, "fernview-none");
    });
    EXPECT_EQ(opened.result, 1);
    EXPECT_EQ(opened.output, "");
}

// Xtigervnc's own security types with a password file: VeNCrypt's TLSVnc, chosen over the
// VNC authentication in the clear that it offers too.
TEST(HandshakeReal, TakesTlsVncFromXtigervncsDefaultTypes) {
    auto server = VncServer::start("640x480", "fernpass", "fernview-tls", {}, true);
    ASSERT_NE(server, nullptr);
    Opened opened = openAndClose(*server, "fernpass", [](const VncSession &session) {
        EXPECT_NE(session.thread, nullptr);
        EXPECT_EQ(session.securityType, 19);
        EXPECT_EQ(session.securitySubtype, 258);
        EXPECT_STREQ(session.desktopName, "fernview-tls");
    });
    EXPECT_EQ(opened.result, 1);
    EXPECT_EQ(opened.output, "Security: anonymous TLS - encrypted, but the server is not authenticated.\n");
}

TEST(HandshakeReal, RefusesAWrongPassword) {
    auto server = VncServer::start("320x240", "fernpass");
    ASSERT_NE(server, nullptr);
    Opened opened = openAndClose(*server, "fernPASS", [](const VncSession &session) {
        EXPECT_EQ(session.thread, nullptr);
        EXPECT_EQ(session.framebuffer, nullptr);
    });
    EXPECT_EQ(opened.result, 0);
    EXPECT_EQ(opened.output, ">>> Error: Could not authenticate\n");
}

}  // namespace
