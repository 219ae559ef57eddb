// The opening handshake against a scripted server: version, security, authentication,
// ServerInit, the pixel format and encodings sent, the first update request, failures.
#include "loopback_session.h"
#include "scripted_server.h"

#include "core/internal.h"
#include "encodings/encodings.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *kLoopback = "127.0.0.1";

// Where the client's messages sit in its stream after a 3.8 handshake with None:
// version echo 12, choice 1, ClientInit 1, then SetPixelFormat and SetEncodings.
constexpr size_t kClientInitOffset = 13;
constexpr size_t kPixelFormatOffset = 14;
constexpr size_t kEncodingsOffset = 34;

Bytes version(const std::string &digits) { return Builder().text("RFB " + digits + "\n").bytes; }

// ServerInit with a name-length field that may disagree with the name sent.
Bytes serverInit(uint16_t width, uint16_t height, uint32_t nameLength, const std::string &name) {
    // clang-format off
    return Builder()
        .u16(width).u16(height)              // framebuffer size
        .u8(32).u8(24).u8(0).u8(1)           // bpp, depth, big-endian, true colour
        .u16(255).u16(255).u16(255)          // maxima
        .u8(16).u8(8).u8(0).fill(3, 0)       // shifts, padding
        .u32(nameLength).text(name)
        .bytes;
    // clang-format on
}
Bytes serverInit(uint16_t width, uint16_t height, const std::string &name) {
    return serverInit(width, height, uint32_t(name.size()), name);
}

std::string errorLine(const std::string &text) { return text.empty() ? "" : ">>> Error: " + text; }

Bytes slice(const Bytes &bytes, size_t offset, size_t count) {
    if (offset >= bytes.size())
        return {};
    return Bytes(bytes.begin() + long(offset), bytes.begin() + long(std::min(bytes.size(), offset + count)));
}

// One session against one scripted server: plays the script, connects, and after the
// session is closed holds everything the client sent.
struct Exchange {
    ScriptedServer server;
    VncSession session{};
    int result = -1;
    std::string output;
    Bytes sent;

    Exchange(const Bytes &script, bool closeAfter = false) {
        server.send(script);
        if (closeAfter)
            server.close();
        server.start();
    }
    ~Exchange() { vncCloseSession(&session); }

    void connect(const char *methods = "raw", const char *password = "", int frameRate = 10,
                 const char *host = kLoopback) {
        output = captureStdout([&] {
            VncConnectSettings settings = loopbackSettings(server.port(), methods, password, frameRate);
            settings.host = host;
            result = vncConnectSession(&session, &settings);
        });
    }
    // Closes the session and collects the client's bytes once the server saw it go.
    void finish() {
        vncCloseSession(&session);
        EXPECT_TRUE(server.waitClientClosed());
        sent = server.received();
    }
};

TEST(Handshake, EchoesTheServerVersionAndUsesItsSecurityForm) {
    struct Case {
        const char *digits;
        Bytes security;        // server's security bytes
        Bytes clientSecurity;  // what the client answers before ClientInit
        int minor;
    } cases[] = {
        {"003.003", Builder().u32(1).bytes, {}, 3},               // type chosen by the server
        {"003.007", Builder().u8(1).u8(1).bytes, {1}, 7},         // list, no SecurityResult for None
        {"003.008", Builder().u8(1).u8(1).u32(0).bytes, {1}, 8},  // list and SecurityResult
        {"003.889", Builder().u8(1).u8(1).u32(0).bytes, {1}, 9},  // later minor: as 3.8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.digits);
        Exchange run(
            Builder().append(version(c.digits)).append(c.security).append(serverInit(80, 60, "abc")).bytes);
        run.connect();
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.session.versionMajor, 3);
        EXPECT_EQ(run.session.versionMinor, c.minor);
        EXPECT_EQ(run.session.securityType, 1);
        // A misread security form would shift ServerInit and spoil these.
        EXPECT_EQ(run.session.fbWidth, 80);
        EXPECT_EQ(run.session.fbHeight, 60);
        EXPECT_STREQ(run.session.desktopName, "abc");
        run.finish();
        Bytes expected = Builder().append(version(c.digits)).append(c.clientSecurity).u8(1).bytes;
        EXPECT_EQ(slice(run.sent, 0, expected.size()), expected);
    }
}

TEST(Handshake, RefusesAnotherMajorVersionWithoutAnswering) {
    for (const char *digits : {"004.000", "002.008", "010.003"}) {
        SCOPED_TRACE(digits);
        Exchange run(version(digits));
        run.connect();
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine("Major version mismatch. Expected 3.\n"));
        EXPECT_EQ(run.session.failure, kVncFailProtocol) << "another protocol, not a lost connection";
        run.finish();
        EXPECT_TRUE(run.sent.empty());
    }
}

TEST(Handshake, ChoosesTheFirstUsableSecurityTypeFromTheList) {
    struct Case {
        const char *name;
        Bytes list;        // count and types, then the server closes
        Bytes choice;      // byte the client sends, if any
        const char *text;  // how the open ends
    } cases[] = {
        {"auth first", Builder().u8(3).u8(5).u8(2).u8(1).bytes, {2}, "Read error on security handshaking.\n"},
        {"none before vnc auth", Builder().u8(2).u8(1).u8(2).bytes, {1}, "Read error on security result.\n"},
        {"nothing usable: last one sent", Builder().u8(2).u8(16).u8(5).bytes, {5}, "Security: Invalid.\n"},
        {"short list", Builder().u8(3).u8(7).bytes, {7}, "Security: Invalid.\n"},
        {"empty list", Builder().u8(0).bytes, {}, "Server offered an empty list of security types.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Exchange run(Builder().append(version("003.008")).append(c.list).bytes, true);
        run.connect();
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine(c.text));
        run.finish();
        EXPECT_EQ(slice(run.sent, 12, 100), c.choice);
    }
}

TEST(Handshake, Rfb33TypeZeroIsInvalidAndNoChoiceIsSent) {
    Exchange none(Builder().append(version("003.003")).u32(0).bytes, true);
    none.connect();
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.output, errorLine("Security: Invalid.\n"));
    none.finish();
    EXPECT_EQ(none.sent, version("003.003"));  // no choice is sent in 3.3
}

// Challenge and password with the response worked out by an independent DES
// (openssl des-ecb, key "secret" padded with zeros, each byte's bits mirrored).
const Bytes kChallenge = {0x7a, 0x1f, 0x03, 0xc4, 0x88, 0x5e, 0x90, 0x21,
                          0xd6, 0x4b, 0x3e, 0x0f, 0xa2, 0x17, 0x6c, 0x55};
const char *kPassword = "secret";
const Bytes kResponse = {0x89, 0x3a, 0x63, 0xd3, 0xbb, 0x72, 0xdb, 0x60,
                         0x4e, 0x2a, 0x36, 0x9b, 0x61, 0x23, 0xea, 0xc4};

TEST(Handshake, AnswersTheVncAuthenticationChallenge) {
    struct Case {
        const char *digits;
        Bytes security;
        Bytes choice;
    } cases[] = {
        {"003.003", Builder().u32(2).bytes, {}},
        {"003.007", Builder().u8(1).u8(2).bytes, {2}},
        {"003.008", Builder().u8(2).u8(2).u8(1).bytes, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.digits);
        Exchange run(Builder()
                         .append(version(c.digits))
                         .append(c.security)
                         .append(kChallenge)
                         .u32(0)  // SecurityResult: OK
                         .append(serverInit(32, 16, "auth"))
                         .bytes);
        run.connect("raw", kPassword);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.session.securityType, 2);
        EXPECT_STREQ(run.session.desktopName, "auth");
        run.finish();
        size_t at = 12 + c.choice.size();
        EXPECT_EQ(slice(run.sent, 12, c.choice.size()), c.choice);
        EXPECT_EQ(slice(run.sent, at, 16), kResponse);
        EXPECT_EQ(slice(run.sent, at + 16, 1), Bytes{1});  // ClientInit follows
    }
}

TEST(Handshake, SecurityResultOneEndsTheOpen) {
    struct Case {
        const char *name;
        Bytes security;      // after the version, up to and including SecurityResult
        size_t clientBytes;  // what the client sent in all
    } cases[] = {
        {"vnc auth", Builder().u8(1).u8(2).append(kChallenge).u32(1).bytes, 12 + 1 + 16},
        {"3.8 none", Builder().u8(1).u8(1).u32(1).bytes, 12 + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Exchange run(
            Builder().append(version("003.008")).append(c.security).append(serverInit(8, 8, "x")).bytes);
        run.connect("raw", kPassword);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine("Could not authenticate\n"));
        run.finish();
        EXPECT_EQ(run.sent.size(), c.clientBytes);  // no ClientInit
    }
}

TEST(Handshake, ReadsDesktopNamesUpTo1023Bytes) {
    struct Case {
        uint32_t length;
        int result;
        const char *text;
    } cases[] = {
        {0, 1, ""},
        {1, 1, ""},
        {1023, 1, ""},
        {1024, 0, "Desktop name too long: 1024\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::string name(c.length, 'n');
        if (!name.empty())
            name.back() = 'z';  // the last byte arrives too
        Exchange run(Builder().append(serverHandshake(16, 16, name)).bytes);
        run.connect();
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.output, errorLine(c.text));
        EXPECT_EQ(run.session.failure, c.result == 1 ? kVncFailNone : kVncFailProtocol);
        EXPECT_EQ(run.session.nameLength, c.length);
        if (c.result == 1) {
            EXPECT_EQ(std::string(run.session.desktopName), name);
            EXPECT_EQ(run.session.fbWidth, 16);  // the name did not swallow what follows
        }
    }
}

TEST(Handshake, StoresTheServerPixelFormatInHostOrder) {
    // clang-format off
    Bytes script = Builder()
                       .append(version("003.008")).u8(1).u8(1).u32(0)
                       .u16(0x0321).u16(0x0123)              // 801 x 291
                       .u8(16).u8(15).u8(1).u8(1)            // bpp, depth, big-endian, true colour
                       .u16(0x001F).u16(0x003F).u16(0x001E)  // maxima
                       .u8(11).u8(5).u8(0).fill(3, 0)        // shifts, padding
                       .u32(2).text("pf")
                       .bytes;
    // clang-format on
    Exchange run(script);
    run.connect();
    ASSERT_EQ(run.result, 1);
    const PixelFormat &f = run.session.serverFormat;
    EXPECT_EQ(run.session.fbWidth, 801);
    EXPECT_EQ(run.session.fbHeight, 291);
    EXPECT_EQ(f.bitsPerPixel, 16);
    EXPECT_EQ(f.depth, 15);
    EXPECT_EQ(f.bigEndian, 1);
    EXPECT_EQ(f.trueColour, 1);
    EXPECT_EQ(f.redMax, 0x1F);
    EXPECT_EQ(f.greenMax, 0x3F);
    EXPECT_EQ(f.blueMax, 0x1E);
    EXPECT_EQ(f.redShift, 11);
    EXPECT_EQ(f.greenShift, 5);
    EXPECT_EQ(f.blueShift, 0);
}

// Depth 32, or 24 when the encodings sent name ZRLE or Tight: their compact pixels are then
// 3 bytes with every server. Nothing else of the message changes.
TEST(Handshake, SendsClientInitAndTheExactPixelFormat) {
    std::string beyond255 = "rre";
    for (int i = 1; i < 255; i++)
        beyond255 += ",rre";
    beyond255 += ",zrle";  // the 256th: not sent
    const struct {
        std::string methods;
        uint8_t depth;
    } cases[] = {
        {"raw", 0x20},
        {"hextile,rre,copyrect,raw,cursor,desktop", 0x20},
        {"zrle", 0x18},
        {"hextile,TIGHT,raw", 0x18},
        {"tight,quality6", 0x18},
        {"zrlefast", 0x18},
        {beyond255, 0x20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.methods.substr(0, 40));
        Exchange run(serverHandshake(64, 48));
        run.connect(c.methods.c_str());
        ASSERT_EQ(run.result, 1);
        run.finish();
        EXPECT_EQ(slice(run.sent, kClientInitOffset, 1), Bytes{1});  // shared
        // clang-format off
        const Bytes pixelFormat = {
            0x00, 0x00, 0x00, 0x00,     // SetPixelFormat, padding
            0x20, c.depth, 0x00, 0x01,  // 32 bpp, depth, little-endian, true colour
            0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF,  // maxima 255
            0x00, 0x08, 0x10,           // shifts: red 0, green 8, blue 16
            0x00, 0x00, 0x00,           // padding
        };
        // clang-format on
        EXPECT_EQ(slice(run.sent, kPixelFormatOffset, 20), pixelFormat);
    }
}

TEST(Handshake, SendsTheEncodingsOfTheMethodList) {
    const Bytes ff11 = {0xFF, 0xFF, 0xFF, 0x11}, ff21 = {0xFF, 0xFF, 0xFF, 0x21};
    struct Case {
        const char *methods;
        Bytes message;  // SetEncodings as expected on the wire
        int unknown;    // "Unknown mode." lines
    } cases[] = {
        {"hextile,rre,copyrect,raw",
         {0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
          0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
         0},
        {"RAW", Builder().u8(2).u8(0).u16(1).u32(0).bytes, 0},
        {"Raw", Builder().u8(2).u8(0).u16(1).u32(0).bytes, 0},
        {"rawdata", Builder().u8(2).u8(0).u16(1).u32(0).bytes, 0},
        {"ra", Builder().u8(2).u8(0).u16(0).bytes, 1},
        {"raw,", Builder().u8(2).u8(0).u16(1).u32(0).bytes, 0},
        {"raw,,rre", Builder().u8(2).u8(0).u16(2).u32(0).u32(2).bytes, 1},
        {",raw", Builder().u8(2).u8(0).u16(1).u32(0).bytes, 1},
        {" raw", Builder().u8(2).u8(0).u16(0).bytes, 1},
        {"", {0x02, 0x00, 0x00, 0x00}, 0},
        {"cursor", Builder().u8(2).u8(0).u16(1).append(ff11).bytes, 0},
        {"desktop", Builder().u8(2).u8(0).u16(1).append(ff21).bytes, 0},
        {"CoRRE,zrle,hextile2,raw,raw",
         Builder().u8(2).u8(0).u16(5).u32(4).u32(16).u32(5).u32(0).u32(0).bytes, 0},
        // Tight, JPEG quality levels 0..9 as -32..-23, zlib levels 0..9 as -256..-247.
        {"tight,quality0,QUALITY9x,compress0,compress9",
         {0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xE0,
          0xFF, 0xFF, 0xFF, 0xE9, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x09},
         0},
        {"quality,compress,tigh", {0x02, 0x00, 0x00, 0x00}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("methods \"") + c.methods + "\"");
        Exchange run(serverHandshake(20, 10));
        run.connect(c.methods);
        EXPECT_EQ(run.result, 1);
        std::string lines;
        for (int i = 0; i < c.unknown; i++)
            lines += errorLine("Unknown mode.\n");
        EXPECT_EQ(run.output, lines);
        run.finish();
        EXPECT_EQ(slice(run.sent, kEncodingsOffset, c.message.size()), c.message);
        // The update request follows at once: the message had exactly this length.
        EXPECT_EQ(slice(run.sent, kEncodingsOffset + c.message.size(), 1), Bytes{3});
    }
}

// Each row's method word and number find that row whatever the order of the rows: no
// word begins another (a "zlib" row ahead of a "zlibhex" row would take "zlibhex" for
// itself), and no number has two rows.
TEST(Handshake, EveryWordAndNumberOfTheEncodingTableFindsItsOwnRow) {
    for (int i = 0; i < kVncEncodingCount; i++) {
        const VncEncoding &row = kVncEncodings[i];
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(std::none_of(row.name, row.name + strlen(row.name), [](char c) { return isupper(c); }));
        for (int j = 0; j < kVncEncodingCount; j++) {
            if (j == i)
                continue;
            EXPECT_NE(strncmp(kVncEncodings[j].name, row.name, strlen(row.name)), 0) << kVncEncodings[j].name;
            EXPECT_NE(kVncEncodings[j].number, row.number) << kVncEncodings[j].name;
        }
        EXPECT_EQ(vncMatchEncodingWord(row.name), &row);
        EXPECT_EQ(vncFindEncoding(row.number), &row);
    }
}

TEST(Handshake, IgnoresWordsAfterTheFirst255Encodings) {
    std::string methods = "rre";
    for (int i = 1; i < 300; i++)
        methods += ",rre";
    methods += ",bogus";
    Exchange run(serverHandshake(20, 10));
    run.connect(methods.c_str());
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.output, "");
    run.finish();
    Builder expected;
    expected.u8(2).u8(0).u16(255);
    for (int i = 0; i < 255; i++)
        expected.u32(2);
    ASSERT_EQ(expected.bytes.size(), 1024u);
    EXPECT_EQ(slice(run.sent, kEncodingsOffset, 1024), expected.bytes);
    EXPECT_EQ(run.sent.size(), clientHandshakeLength(255));
}

TEST(Handshake, RequestsTheWholeFramebufferThenTurnsIncremental) {
    Exchange run(serverHandshake(640, 480));
    run.connect();
    ASSERT_EQ(run.result, 1);
    const Bytes first = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x80, 0x01, 0xE0};
    Bytes later = first;
    later[1] = 0x01;
    EXPECT_EQ(Bytes(run.session.updateRequest, run.session.updateRequest + 10), later);
    SDL_Surface *fb = run.session.framebuffer;
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->w, 640);
    EXPECT_EQ(fb->h, 480);
    EXPECT_EQ(fb->format->BitsPerPixel, 32);
    uint32_t red = SDL_MapRGB(fb->format, 0xFF, 0, 0);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(&red), reinterpret_cast<uint8_t *>(&red) + 4),
              (Bytes{0xFF, 0, 0, 0}));  // red in a pixel's first byte, as the pixel format asks for
    ASSERT_NE(run.session.cursor, nullptr);
    EXPECT_EQ(run.session.cursor->w, 32);
    EXPECT_NE(run.session.cursor->format->Amask, 0u);
    EXPECT_EQ(run.session.updateRect.w, 640);
    EXPECT_EQ(run.session.updateRect.h, 480);
    EXPECT_EQ(run.session.thread, nullptr);
    run.finish();
    size_t at = kEncodingsOffset + 8;  // after SetEncodings with one entry
    EXPECT_EQ(slice(run.sent, at, 100), first);
}

TEST(Handshake, ClampsTheFrameRate) {
    struct Case {
        int given;
        int kept;
    } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {25, 25}, {100, 100}, {101, 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        Exchange run(serverHandshake(8, 8));
        run.connect("raw", "", c.given);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.session.frameRate, c.kept);
    }
}

TEST(Handshake, ReportsEachStepWhenTheServerClosesEarly) {
    // 3.8 with VNC authentication: version 0-11, count 12, type 13, challenge 14-29,
    // SecurityResult 30-33, ServerInit header 34-57, name 58-60.
    // clang-format off
    const Bytes auth38 = Builder()
                             .append(version("003.008")).u8(1).u8(2).append(kChallenge).u32(0)
                             .append(serverInit(64, 48, "abc"))
                             .bytes;
    // 3.3 with None: version 0-11, type word 12-15, ServerInit 16-39.
    const Bytes none33 = Builder().append(version("003.003")).u32(1).append(serverInit(64, 48, "")).bytes;
    // 3.8 with None: version 0-11, count 12, type 13, SecurityResult 14-17.
    const Bytes none38 = serverHandshake(64, 48, "abc");
    // clang-format on
    struct Case {
        const Bytes &script;
        size_t cut;  // server bytes sent before it closes
        const char *text;
    } cases[] = {
        {auth38, 0, "Read error on server version.\n"},
        {auth38, 11, "Read error on server version.\n"},
        {auth38, 12, "Read error on security type select. Expected 1 Byte for security type length.\n"},
        {auth38, 13, "Security: Invalid.\n"},  // a count but no types: 0 is chosen
        {auth38, 14, "Read error on security handshaking.\n"},
        {auth38, 29, "Read error on security handshaking.\n"},
        {auth38, 30, "Read error on security result.\n"},
        {auth38, 33, "Read error on security result.\n"},
        {auth38, 34, "Read error in server info (0)\n"},
        {auth38, 40, "Read error in server info (6)\n"},
        {auth38, 57, "Read error in server info (23)\n"},
        {auth38, 58, "Read error on desktop name.\n"},
        {auth38, 60, "Read error on desktop name.\n"},
        {none33, 12, "Read error on security type read.\n"},
        {none33, 15, "Read error on security type read.\n"},
        {none33, 16, "Read error in server info (0)\n"},
        {none38, 14, "Read error on security result.\n"},
        {none38, 17, "Read error on security result.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cut after " << c.cut << " of " << c.script.size());
        Exchange run(slice(c.script, 0, c.cut), true);
        run.connect("raw", kPassword);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, errorLine(c.text));
    }
    // The whole of each script opens.
    for (const Bytes *script : {&auth38, &none33, &none38}) {
        Exchange run(*script, true);
        run.connect("raw", kPassword);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.output, "");
    }
}

TEST(Handshake, ReportsAClosedPort) {
    // A bound socket that does not listen refuses connections and keeps the port taken.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    int port = ntohs(address.sin_port);

    VncSession session{};
    int result = -1;
    std::string output = captureStdout([&] { result = connectLoopback(&session, port, "raw", "", 10); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, errorLine("Could not connect to server 127.0.0.1:" + std::to_string(port) + "\n"));
    EXPECT_NE(session.workBuffer, nullptr);  // what was made stays for the close
    EXPECT_NE(session.mutex, nullptr);
    vncCloseSession(&session);
    EXPECT_EQ(session.socketFd, 0);
    EXPECT_EQ(session.mutex, nullptr);
    close(fd);
}

TEST(Handshake, LooksUpAHostName) {
    Exchange run(serverHandshake(8, 8));
    run.connect("raw", "", 10, "localhost");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.output, "");
}

// The socket finds a dead link in seconds, and sends each small message at once.
TEST(Handshake, TheSocketProbesAQuietLinkAndBoundsUnacknowledgedSends) {
    Exchange run(serverHandshake(8, 8));
    run.connect();
    ASSERT_EQ(run.result, 1);
    struct {
        const char *name;
        int level, option, value;
    } cases[] = {
        {"keepalive on", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"first probe after 10 s idle", IPPROTO_TCP, TCP_KEEPIDLE, 10},
        {"a probe every 5 s", IPPROTO_TCP, TCP_KEEPINTVL, 5},
        {"3 probes", IPPROTO_TCP, TCP_KEEPCNT, 3},
        {"unacknowledged data fails after 30 s", IPPROTO_TCP, TCP_USER_TIMEOUT, 30000},
        {"no wait for the acknowledgement of the last message", IPPROTO_TCP, TCP_NODELAY, 1},
    };
    for (const auto &c : cases) {
        int value = -1;
        socklen_t length = sizeof value;
        ASSERT_EQ(getsockopt(run.session.socketFd, c.level, c.option, &value, &length), 0) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(Handshake, OpenStartsTheThreadAndCloseStopsIt) {
    ScriptedServer server;
    server.send(serverHandshake(32, 24));
    server.start();
    VncSession session{};
    int result = -1;
    std::string output = captureStdout([&] {
        result = openLoopback(&session, server.port(), "raw", "", 50);
        EXPECT_EQ(result, 1);
        EXPECT_NE(session.thread, nullptr);
        vncCloseSession(&session);
    });
    EXPECT_EQ(output, "");
    EXPECT_EQ(session.thread, nullptr);
    EXPECT_EQ(session.socketFd, 0);
    EXPECT_TRUE(server.waitClientClosed());
}

}  // namespace
