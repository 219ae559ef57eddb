// The scripted RFB server with a TLS step, on GnuTLS's server side.
#include "tls_server.h"

#include "loopback.h"
#include "real_server.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <utility>

// Plays a scripted server to one loopback client on a thread of its own, and checks captured bytes
// for TLS record framing. The builder methods queue steps before start(); run() accepts the client
// and executes them, and sendAll and readSome change from the plain socket to GnuTLS once
// handshake() has set tls_. Both ways end in pull and push, so raw_ collects the socket's bytes as
// they came and the send limit counts TLS overhead too. Tests watch the results through getters
// that copy under mutex_, and the destructor stops the thread with stop_ and a socket shutdown.
std::string tlsRecordsProblem(const Bytes &bytes, size_t from) {
    constexpr size_t kHeader = 5, kLargest = 16384 + 2048;
    for (size_t at = from; at < bytes.size();) {
        std::string where = " at byte " + std::to_string(at);
        if (bytes.size() - at < kHeader)
            return "a record header cut short" + where;
        uint8_t type = bytes[at];
        // The length is big-endian: bytes 01 02 give 258.
        size_t length = size_t(bytes[at + 3]) << 8 | bytes[at + 4];
        if (type < 20 || type > 23)
            return "content type " + std::to_string(type) + where;
        if (bytes[at + 1] != 3)
            return "version " + std::to_string(bytes[at + 1]) + "." + std::to_string(bytes[at + 2]) + where;
        if (length > kLargest)
            return "a record of " + std::to_string(length) + " bytes" + where;
        // The header check above keeps this subtraction from wrapping below zero.
        if (bytes.size() - at - kHeader < length)
            return "a record cut short" + where;
        // A record of length 32 moves at by 37; a clean stream lands exactly on its end.
        at += kHeader + length;
    }
    return "";
}

// Owns the GnuTLS handles of one connection. Each stays null until it is allocated, so a handshake
// that failed halfway is released correctly. The session goes first because it refers to the
// credentials by pointer rather than holding a copy.
struct TlsScriptedServer::Tls {
    gnutls_session_t session = nullptr;
    gnutls_anon_server_credentials_t anonymous = nullptr;
    gnutls_certificate_credentials_t certificates = nullptr;
    ~Tls() {
        if (session != nullptr)
            gnutls_deinit(session);
        if (anonymous != nullptr)
            gnutls_anon_free_server_credentials(anonymous);
        if (certificates != nullptr)
            gnutls_certificate_free_credentials(certificates);
    }
};

TlsScriptedServer::TlsScriptedServer() {
    // Listening starts here and not in start(), so port() is valid while the script is still being
    // written.
    listenFd_ = loopbackListen(0, 4, &port_);
    if (listenFd_ < 0)
        throw std::runtime_error("listen");
}

TlsScriptedServer::~TlsScriptedServer() {
    stop_ = true;
    // A handshake or record read blocked in the socket wakes up.
    {
        // The Reset step closes the descriptor and sets it to -1 under the same lock, so this
        // shutdown cannot hit a number that was already closed.
        std::lock_guard<std::mutex> lock(mutex_);
        if (clientFd_ >= 0)
            shutdown(clientFd_, SHUT_RDWR);
    }
    // Not joinable when start() was never called. The TLS state and the descriptors are released
    // only after the join, as the thread uses them until then.
    if (thread_.joinable())
        thread_.join();
    delete tls_;
    if (clientFd_ >= 0)
        ::close(clientFd_);
    ::close(listenFd_);
}

TlsScriptedServer &TlsScriptedServer::add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}
TlsScriptedServer &TlsScriptedServer::send(const Bytes &bytes) {
    Step step(Step::Send);
    step.bytes = bytes;
    return add(step);
}
TlsScriptedServer &TlsScriptedServer::expect(size_t count) {
    Step step(Step::Expect);
    step.count = count;
    return add(step);
}
TlsScriptedServer &TlsScriptedServer::pause(int milliseconds) {
    Step step(Step::Pause);
    step.count = size_t(milliseconds);
    return add(step);
}
TlsScriptedServer &TlsScriptedServer::startTls(const std::string &priorities) {
    Step step(Step::Tls);
    step.anonymous = true;
    step.priorities = priorities;
    return add(step);
}
TlsScriptedServer &TlsScriptedServer::startTls(const TestCertificate &server) {
    // anonymous stays false, which sends handshake() down its certificate branch.
    Step step(Step::Tls);
    step.certificate = server;
    return add(step);
}
TlsScriptedServer &TlsScriptedServer::keyUpdate() { return add(Step(Step::KeyUpdate)); }
TlsScriptedServer &TlsScriptedServer::rehandshake() { return add(Step(Step::Rehandshake)); }
TlsScriptedServer &TlsScriptedServer::alert() { return add(Step(Step::Alert)); }
TlsScriptedServer &TlsScriptedServer::close() { return add(Step(Step::Close)); }
TlsScriptedServer &TlsScriptedServer::reset() { return add(Step(Step::Reset)); }

TlsScriptedServer &TlsScriptedServer::limitSent(size_t count) {
    // push reads the limit without a lock, hence the rule to set it before start().
    sendLimit_ = count;
    return *this;
}

void TlsScriptedServer::start() {
    thread_ = std::thread([this] { run(); });
}

ssize_t TlsScriptedServer::pull(void *self, void *buffer, size_t count) {
    auto *server = static_cast<TlsScriptedServer *>(self);
    // The lock is taken only after recv returns: held across a blocked read, it would keep the
    // destructor from reaching its shutdown.
    ssize_t got = recv(server->clientFd_, buffer, count, 0);
    if (got > 0) {
        std::lock_guard<std::mutex> lock(server->mutex_);
        server->raw_.insert(server->raw_.end(), static_cast<uint8_t *>(buffer),
                            static_cast<uint8_t *>(buffer) + got);
    }
    return got;
}

ssize_t TlsScriptedServer::push(void *self, const void *data, size_t count) {
    auto *server = static_cast<TlsScriptedServer *>(self);
    // sent_ never passes the limit, so this cannot wrap. With a limit of 100 and 90 sent, a
    // 20-byte record has 10 bytes written and the sending side is shut; the call for the other 10
    // finds no room and fails with EPIPE.
    size_t room = server->sendLimit_ - server->sent_;
    if (room == 0) {
        errno = EPIPE;
        return -1;
    }
    ssize_t sent = ::send(server->clientFd_, data, count < room ? count : room, MSG_NOSIGNAL);
    if (sent > 0 && (server->sent_ += size_t(sent)) == server->sendLimit_)
        shutdown(server->clientFd_, SHUT_WR);
    return sent;
}

// Reads what the client has sent, waiting at most timeoutMs; false once the client closed
// (or the TLS stream failed). In the clear it takes at most limit bytes: a client's TLS
// hello may follow its last clear bytes at once, and belongs to the TLS step.
bool TlsScriptedServer::readSome(int timeoutMs, size_t limit) {
    // GnuTLS may hold decrypted bytes from a record it has already taken off the socket. Poll
    // cannot see those and would wait although data is ready.
    if (tls_ == nullptr || gnutls_record_check_pending(tls_->session) == 0) {
        pollfd entry = {clientFd_, POLLIN, 0};
        // A timeout is not an end: true tells the caller that the stream is still open.
        if (poll(&entry, 1, timeoutMs) <= 0)
            return true;
    }
    uint8_t buffer[65536];
    ssize_t got;
    if (tls_ != nullptr) {
        do {
            got = gnutls_record_recv(tls_->session, buffer, sizeof buffer);
        } while (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED);
    } else {
        got = pull(this, buffer, limit < sizeof buffer ? limit : sizeof buffer);
    }
    // An orderly end and a failed TLS record both set the flag, so waitClientClosed() returns for
    // either.
    if (got <= 0) {
        clientClosed_ = true;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.insert(stream_.end(), buffer, buffer + got);
    return true;
}

bool TlsScriptedServer::sendAll(const Bytes &bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
        // One call may take only part of the bytes. GnuTLS sends at most one record of 16384 bytes
        // by default, so 40000 bytes go out as 16384, 16384 and 7232.
        ssize_t n = tls_ != nullptr
                        ? gnutls_record_send(tls_->session, bytes.data() + sent, bytes.size() - sent)
                        : push(this, bytes.data() + sent, bytes.size() - sent);
        // sent has not moved, so the retry passes the same data and size, as GnuTLS requires after
        // an interrupted send.
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool TlsScriptedServer::handshake(const Step &step) {
    // From here on sendAll and readSome go through TLS, even if the handshake fails; the false
    // result then ends the script.
    tls_ = new Tls();
    int result = gnutls_init(&tls_->session, GNUTLS_SERVER);
    // Each setup call runs only while result is still 0, so the first failure is the one whose
    // text reaches tlsError_.
    if (result == 0 && step.anonymous) {
        result = gnutls_anon_allocate_server_credentials(&tls_->anonymous);
        if (result == 0)
            result = gnutls_anon_set_server_known_dh_params(tls_->anonymous, GNUTLS_SEC_PARAM_MEDIUM);
        if (result == 0)
            result = gnutls_credentials_set(tls_->session, GNUTLS_CRD_ANON, tls_->anonymous);
        // GnuTLS leaves anonymous key exchange out of its NORMAL set, so the priorities have to
        // name it.
        if (result == 0)
            result = gnutls_priority_set_direct(tls_->session, step.priorities.c_str(), nullptr);
    } else if (result == 0) {
        // Both datums point into the step's own strings, which live in steps_ for as long as the
        // server does.
        gnutls_datum_t certificate = {
            reinterpret_cast<unsigned char *>(const_cast<char *>(step.certificate.certificate.data())),
            unsigned(step.certificate.certificate.size())};
        gnutls_datum_t key = {
            reinterpret_cast<unsigned char *>(const_cast<char *>(step.certificate.key.data())),
            unsigned(step.certificate.key.size())};
        result = gnutls_certificate_allocate_credentials(&tls_->certificates);
        if (result == 0)
            result = gnutls_certificate_set_x509_key_mem(tls_->certificates, &certificate, &key,
                                                         GNUTLS_X509_FMT_PEM);
        if (result == 0)
            result = gnutls_credentials_set(tls_->session, GNUTLS_CRD_CERTIFICATE, tls_->certificates);
        if (result == 0)
            result = gnutls_set_default_priority(tls_->session);
    }
    if (result == 0) {
        gnutls_transport_set_ptr(tls_->session, this);
        gnutls_transport_set_pull_function(tls_->session, pull);
        gnutls_transport_set_push_function(tls_->session, push);
        // Non-fatal results, such as an interrupted read, mean that the handshake has to be called
        // again.
        do {
            result = gnutls_handshake(tls_->session);
        } while (result < 0 && gnutls_error_is_fatal(result) == 0 && !stop_);
    }
    if (result < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        tlsError_ = gnutls_strerror(result);
        return false;
    }
    tlsRunning_ = true;
    return true;
}

void TlsScriptedServer::run() {
    while (!stop_) {
        pollfd entry = {listenFd_, POLLIN, 0};
        // Short polls let the destructor end a server to which no client ever connected.
        if (poll(&entry, 1, 20) > 0) {
            clientFd_ = accept(listenFd_, nullptr, nullptr);
            // Each step's bytes go out at once, not after the client's delayed acknowledgement.
            int one = 1;
            setsockopt(clientFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            break;
        }
    }
    if (clientFd_ < 0)
        return;
    bool open = true;
    for (const Step &step : steps_) {
        if (stop_ || !open)
            break;
        switch (step.kind) {
        case Step::Send:
            open = sendAll(step.bytes);
            break;
        case Step::Expect: {
            size_t target;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counted from what has been read so far: with 12 bytes in the stream, expect(10)
                // waits for 22. Running out of time leaves open true, so the script goes on with
                // its next step.
                target = stream_.size() + step.count;
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (open && !stop_ && std::chrono::steady_clock::now() < deadline) {
                size_t missing;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (stream_.size() >= target)
                        break;
                    missing = target - stream_.size();
                }
                // In the clear, missing caps the read: 15 of 22 bytes present means that at most 7
                // are taken.
                open = readSome(20, missing);
            }
            break;
        }
        case Step::Pause: {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.count);
            // Reading goes on during the pause, so the client's bytes are recorded and its close
            // cuts the pause short.
            while (open && !stop_ && std::chrono::steady_clock::now() < deadline)
                open = readSome(5);
            break;
        }
        case Step::Tls:
            open = handshake(step);
            break;
        case Step::KeyUpdate:
            // Without an earlier startTls step there is no session, and the script ends here.
            open = tls_ != nullptr && gnutls_session_key_update(tls_->session, GNUTLS_KU_PEER) == 0;
            break;
        case Step::Rehandshake:
            open = tls_ != nullptr && gnutls_rehandshake(tls_->session) == 0;
            break;
        case Step::Alert:
            open = tls_ != nullptr &&
                   gnutls_alert_send(tls_->session, GNUTLS_AL_FATAL, GNUTLS_A_INTERNAL_ERROR) == 0;
            break;
        case Step::Close:
            // Through TLS with its closing alert first, as a server that ends well does.
            if (tls_ != nullptr)
                gnutls_bye(tls_->session, GNUTLS_SHUT_WR);
            // Only the sending side is shut; the loop after the script still records what the
            // client sends.
            shutdown(clientFd_, SHUT_WR);
            break;
        case Step::Reset: {
            std::lock_guard<std::mutex> lock(mutex_);
            // Lingering for zero seconds makes close() send a reset instead of an orderly end.
            linger hard = {1, 0};
            setsockopt(clientFd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(clientFd_);
            // Keeps the destructor from closing the descriptor twice, and the reading loops below
            // from using it.
            clientFd_ = -1;
            open = false;
            clientClosed_ = true;
            break;
        }
        }
    }
    // After the last step the server keeps reading, so a client that sends late is still recorded
    // until it closes.
    while (open && !stop_)
        open = readSome(20);
    // A stream that TLS can no longer follow is still read to its end, into raw().
    while (!stop_ && !clientClosed_ && clientFd_ >= 0) {
        // Calls pull directly, past GnuTLS, so these bytes reach raw_ but not stream_.
        pollfd entry = {clientFd_, POLLIN, 0};
        uint8_t buffer[4096];
        if (poll(&entry, 1, 20) > 0 && pull(this, buffer, sizeof buffer) <= 0)
            clientClosed_ = true;
    }
}

Bytes TlsScriptedServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_;
}

Bytes TlsScriptedServer::raw() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
}

std::string TlsScriptedServer::tlsError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tlsError_;
}

// count is a total since the connection began, not since the previous wait. Each check copies the
// stream under the lock, so the serving thread can append between checks.
bool TlsScriptedServer::waitReceived(size_t count, int timeoutMs) const {
    return waitFor([&] { return received().size() >= count; }, timeoutMs);
}

bool TlsScriptedServer::waitRaw(size_t count, int timeoutMs) const {
    return waitFor([&] { return raw().size() >= count; }, timeoutMs);
}

bool TlsScriptedServer::waitClientClosed(int timeoutMs) const {
    return waitFor([&] { return clientClosed_.load(); }, timeoutMs);
}
