// A scripted RFB server that can speak TLS, for the security tests: listens on 127.0.0.1 on
// an ephemeral port, accepts one client and plays its script, in the clear until a TLS step
// and through GnuTLS's server side after it (anonymous, or with a test certificate). It
// records the client's stream as read (decrypted after TLS) and every byte on the socket.
#pragma once

#include "certificates.h"
#include "scripted_server.h"

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What keeps bytes[from..] from being TLS records and nothing else (a record: content type
// 20 to 23, version 3.x, a length of at most 2^14 + 2048, then that many bytes), or "" when
// they are.
std::string tlsRecordsProblem(const Bytes &bytes, size_t from);

class TlsScriptedServer {
  public:
    TlsScriptedServer();
    ~TlsScriptedServer();  // ends the script, closes the sockets, joins the thread
    TlsScriptedServer(const TlsScriptedServer &) = delete;
    TlsScriptedServer &operator=(const TlsScriptedServer &) = delete;

    int port() const { return port_; }

    // Script steps, played in order once a client connects; add them before start().
    TlsScriptedServer &send(const Bytes &bytes);  // in the clear, or through TLS once it runs
    TlsScriptedServer &expect(size_t count);      // waits (at most 10 s) for count more bytes of the stream
    TlsScriptedServer &pause(int milliseconds);
    // Anonymous key exchange: DH and ECDH, or with priorities of its own (GnuTLS's words).
    TlsScriptedServer &startTls(const std::string &priorities = "NORMAL:+ANON-ECDH:+ANON-DH");
    TlsScriptedServer &startTls(const TestCertificate &server);  // with this certificate
    TlsScriptedServer &keyUpdate();    // TLS 1.3: new keys, and asks the client for its own
    TlsScriptedServer &rehandshake();  // TLS 1.2: asks the client for a new handshake
    TlsScriptedServer &alert();        // a fatal alert (internal error)
    TlsScriptedServer &close();        // orderly close of the socket
    TlsScriptedServer &reset();        // abortive close

    // The server sends at most count bytes on the socket in all (its TLS records counted),
    // then closes its side: a stream broken off at any byte. Before start().
    TlsScriptedServer &limitSent(size_t count);

    void start();

    Bytes received() const;  // the client's stream: as sent before TLS, decrypted after
    Bytes raw() const;       // every byte the client sent on the socket
    bool waitReceived(size_t count, int timeoutMs = 10000) const;  // of the stream
    bool waitRaw(size_t count, int timeoutMs = 10000) const;       // of the socket's bytes
    bool waitClientClosed(int timeoutMs = 10000) const;
    bool tlsRunning() const { return tlsRunning_.load(); }  // the server's handshake succeeded
    std::string tlsError() const;                           // why it failed, when it did

  private:
    struct Step {
        enum Kind { Send, Expect, Pause, Tls, KeyUpdate, Rehandshake, Alert, Close, Reset } kind;
        explicit Step(Kind k) : kind(k) {}
        Bytes bytes;             // Send's
        size_t count = 0;        // Expect's bytes, Pause's milliseconds
        bool anonymous = false;  // Tls: anonymous key exchange, with these priorities
        std::string priorities;
        TestCertificate certificate;  // Tls: else this certificate
    };
    TlsScriptedServer &add(Step step);
    struct Tls;
    void run();
    bool readSome(int timeoutMs, size_t limit = size_t(-1));
    bool sendAll(const Bytes &bytes);
    bool handshake(const Step &step);
    static ssize_t pull(void *self, void *buffer, size_t count);  // GnuTLS's transport
    static ssize_t push(void *self, const void *data, size_t count);

    int listenFd_ = -1;
    std::atomic<int> clientFd_{-1};
    int port_ = 0;
    size_t sendLimit_ = size_t(-1);
    std::atomic<size_t> sent_{0};
    std::vector<Step> steps_;
    std::thread thread_;
    Tls *tls_ = nullptr;  // the server's TLS once a TLS step ran; the serving thread's
    std::atomic<bool> stop_{false};
    std::atomic<bool> clientClosed_{false};
    std::atomic<bool> tlsRunning_{false};
    mutable std::mutex mutex_;  // guards what follows
    Bytes stream_;
    Bytes raw_;
    std::string tlsError_;
};
