// A scripted RFB server for tests: listens on 127.0.0.1 on an ephemeral port, accepts one
// client, plays its script (send bytes, wait for client bytes, pause, start TLS, close or
// reset, take the next client) and records everything the client sends, with the time each
// piece arrived. After a TLS step (GnuTLS's server side, anonymous or with a test
// certificate) the script's bytes go through TLS both ways, and the record holds them
// decrypted; raw() holds the socket's.
#pragma once

#include "certificates.h"
#include "loopback.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Builds annotated byte fixtures: Builder().u8(0).u16(1).u32(5).pixel(0x0000FF).bytes
struct Builder {
    Bytes bytes;
    Builder &u8(uint8_t v);
    Builder &u16(uint16_t v);             // big-endian
    Builder &u32(uint32_t v);             // big-endian
    Builder &s32(int32_t v);              // big-endian
    Builder &pixel(uint32_t v);           // little-endian pixel word, as on the wire
    Builder &compactPixel(uint32_t v);    // ZRLE's CPIXEL, Tight's TPIXEL at depth 24: pixel's first 3 bytes
    Builder &text(const std::string &s);  // the characters, no terminator
    Builder &fill(size_t count, uint8_t v);  // count copies of v
    Builder &append(const Bytes &more);
    // Tight's compact length: 7 bits a byte, low first, the top bit saying more follow; the
    // third byte takes 8 bits.
    Builder &compact(uint32_t n);
    // A rectangle header: x, y, width, height, encoding.
    Builder &rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding);
};

// A surface pixel of the library's as the wire word it came as: its four bytes in memory,
// read little-endian as Builder::pixel writes them, on hosts of either byte order.
uint32_t wirePixel(const void *memory);

// Server bytes of a complete RFB 3.8 handshake with security None: version, the type
// list {1}, SecurityResult 0 and ServerInit with the given size and desktop name.
Bytes serverHandshake(uint16_t width, uint16_t height, const std::string &name = "test");
// Bytes the client sends in that handshake for a method list of `encodings` entries:
// version 12 + choice 1 + ClientInit 1 + SetPixelFormat 20 + SetEncodings 4 + 4n + request 10.
size_t clientHandshakeLength(int encodings);

// What keeps bytes[from..] from being TLS records and nothing else (a record: content type
// 20 to 23, version 3.x, a length of at most 2^14 + 2048, then that many bytes), or "" when
// they are.
std::string tlsRecordsProblem(const Bytes &bytes, size_t from);

class ScriptedServer {
  public:
    struct Chunk {
        std::chrono::steady_clock::time_point when;
        Bytes data;
    };
    // One client of the script's: when it was accepted, when the script ended its connection
    // (a close, a reset or the next client; the epoch while it lasts), and where its bytes
    // start in received().
    struct Connection {
        std::chrono::steady_clock::time_point accepted;
        std::chrono::steady_clock::time_point ended;
        size_t firstByte;
    };

    ScriptedServer();
    ~ScriptedServer();  // ends the script, closes both sockets, joins the thread
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    int port() const { return port_; }

    // Script steps, played in order once a client connects. Add them before start().
    ScriptedServer &send(const Bytes &bytes);
    ScriptedServer &expect(size_t count);  // wait (at most 10 s) until the client has sent count more bytes
    // Wait (at most 10 s) until the client's bytes after the last such wait's match hold these.
    ScriptedServer &expectBytes(const Bytes &bytes);
    ScriptedServer &pause(int milliseconds);
    // TLS from here on: anonymous key exchange (DH and ECDH, or the priorities given, in
    // GnuTLS's words), or with this certificate (and GnuTLS's default priorities, or those
    // given).
    ScriptedServer &startTls(const std::string &priorities = "NORMAL:+ANON-ECDH:+ANON-DH");
    ScriptedServer &startTls(const TestCertificate &certificate, const std::string &priorities = "");
    ScriptedServer &keyUpdate();    // TLS 1.3: new keys, and asks the client for its own
    ScriptedServer &rehandshake();  // TLS 1.2: asks the client for a new handshake
    ScriptedServer &alert();        // TLS's fatal alert "internal error"
    ScriptedServer &close();  // orderly close (after TLS's closing alert): the client reads end of stream
    ScriptedServer &reset();  // abortive close: the client gets a connection reset
    // Ends the connection (closing it unless a step did) and accepts the next client on the
    // same port: the steps after it play to that one. Waits for it as long as the server lives.
    ScriptedServer &next();
    // The server sends at most count bytes on the socket in all (TLS records counted), then
    // closes its side: a stream broken off at any byte. Before start().
    ScriptedServer &limitSent(size_t count);

    // Starts accepting. After the last step the server keeps recording until the client
    // closes or the server is destroyed.
    void start();

    Bytes received() const;                                        // everything the clients sent so far
    std::vector<Connection> connections() const;                   // the clients accepted so far
    std::vector<Chunk> chunks() const;                             // the same, one entry per receive
    bool waitReceived(size_t count, int timeoutMs = 10000) const;  // bounded wait
    bool waitClientClosed(int timeoutMs = 10000) const;            // client closed its side
    bool finished() const { return finished_.load(); }             // the script has run to its end
    Bytes raw() const;                                             // every byte the client sent on the socket
    bool waitRaw(size_t count, int timeoutMs = 10000) const;       // bounded wait for those
    std::string tlsError() const;                                  // why the server's TLS handshake failed

  private:
    struct Step {
        enum Kind {
            Send,
            Expect,
            ExpectBytes,
            Pause,
            Tls,
            KeyUpdate,
            Rehandshake,
            Alert,
            Close,
            Reset,
            Next
        } kind;
        explicit Step(Kind k) : kind(k) {}
        Bytes bytes;                  // Send's and ExpectBytes'
        size_t count = 0;             // Expect's bytes, Pause's milliseconds
        bool anonymous = false;       // Tls: anonymous key exchange, else
        TestCertificate certificate;  //      this certificate, with
        std::string priorities;       //      these priorities (empty: GnuTLS's default)
    };
    struct Tls;
    ScriptedServer &add(Step step);
    void run();
    bool acceptClient();   // waits for the next client; false once the server stops
    void endConnection();  // the time the current connection ended, once
    bool readSome(int timeoutMs, size_t limit = size_t(-1));
    bool sendStep(const Bytes &bytes);
    bool handshake(const Step &step);
    static ssize_t pull(void *self, void *buffer, size_t count);  // GnuTLS's transport
    static ssize_t push(void *self, const void *data, size_t count);

    int listenFd_ = -1;
    int clientFd_ = -1;
    int port_ = 0;
    size_t sendLimit_ = size_t(-1);
    size_t sent_ = 0;     // bytes sent on the socket; the serving thread's
    size_t matched_ = 0;  // where the client's bytes after the last ExpectBytes match start; the same
    Tls *tls_ = nullptr;  // the server's TLS once a TLS step ran; the serving thread's
    std::vector<Step> steps_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> clientClosed_{false};
    mutable std::mutex mutex_;  // guards what follows
    std::vector<Chunk> chunks_;
    std::vector<Connection> connections_;
    size_t total_ = 0;
    Bytes raw_;
    std::string tlsError_;
};

// The client messages in sent from offset from on (where a message starts: the first update
// request after a handshake is at clientHandshakeLength - 10), one entry each; a message cut
// short at the end, or one of a type it does not know, ends the list.
std::vector<Bytes> splitClientMessages(const Bytes &sent, size_t from);

// Messages in hex for a test's failure text, each followed by a blank: "0300 0401 ".
std::string describeMessages(const std::vector<Bytes> &messages);

// Runs fn with standard output captured; returns what it printed.
template <typename Fn> std::string captureStdout(Fn fn);

#include <gtest/gtest.h>
template <typename Fn> std::string captureStdout(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}
