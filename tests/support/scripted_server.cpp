// The scripted RFB server fixture, with its TLS step on GnuTLS's server side, and its byte
// builder.
#include "scripted_server.h"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

// Plays a list of steps against a client and keeps what it sends, and builds and takes apart the
// RFB bytes that tests compare. Chained calls queue steps; start() launches a thread in which
// run() accepts a client and works through them. Clear and TLS traffic both go through pull() and
// push(), so raw() and the send limit cover both, while readSome() files the decrypted bytes as
// timed chunks. Test threads read copies under mutex_ and poll through the wait methods. Queue all
// steps before start(), since the thread walks steps_ without a lock.
Builder &Builder::u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
}
// High byte first, as RFB sends its integers: 0x1234 goes out as 12 34. u32 and s32 are built on
// this and keep that order.
Builder &Builder::u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
Builder &Builder::u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
Builder &Builder::s32(int32_t v) { return u32(uint32_t(v)); }
// Low byte first, unlike u32: 0x00RRGGBB goes out as BB GG RR 00. That is the layout
// serverHandshake announces with big-endian 0 and shifts 16, 8 and 0.
Builder &Builder::pixel(uint32_t v) {
    return u8(uint8_t(v)).u8(uint8_t(v >> 8)).u8(uint8_t(v >> 16)).u8(uint8_t(v >> 24));
}
// The same order as pixel without the top byte, so 0x00RRGGBB takes three bytes.
Builder &Builder::compactPixel(uint32_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)).u8(uint8_t(v >> 16)); }
Builder &Builder::text(const std::string &s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
}
Builder &Builder::fill(size_t count, uint8_t v) {
    bytes.insert(bytes.end(), count, v);
    return *this;
}
Builder &Builder::append(const Bytes &more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}
// Seven bits a byte, lowest first, with 0x80 meaning that another byte follows. 10000 is 78 * 128
// + 16, so it goes out as 90 4E. The third byte carries eight bits and no flag, which leaves room
// for 22 bits: n has to stay below 4194304.
Builder &Builder::compact(uint32_t n) {
    if (n < 128)
        return u8(uint8_t(n));
    if (n < 16384)
        return u8(uint8_t(0x80 | (n & 0x7F))).u8(uint8_t(n >> 7));
    return u8(uint8_t(0x80 | (n & 0x7F))).u8(uint8_t(0x80 | ((n >> 7) & 0x7F))).u8(uint8_t(n >> 14));
}
Builder &Builder::rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding) {
    return u16(x).u16(y).u16(w).u16(h).s32(encoding);
}

// The inverse of Builder::pixel. It reads byte by byte, so the result depends neither on the
// host's byte order nor on the alignment of memory, which must hold four bytes.
uint32_t wirePixel(const void *memory) {
    const auto *p = static_cast<const uint8_t *>(memory);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Everything the server says up to and including ServerInit, in one piece. It can be sent without
// waiting for the client's replies, which then add up to the first terms of clientHandshakeLength.
Bytes serverHandshake(uint16_t width, uint16_t height, const std::string &name) {
    // clang-format off
    return Builder()
        .text("RFB 003.008\n")
        .u8(1).u8(1)                       // one security type: None
        .u32(0)                            // SecurityResult: OK
        .u16(width).u16(height)            // framebuffer size
        .u8(32).u8(24).u8(0).u8(1)         // bpp, depth, big-endian, true colour
        .u16(255).u16(255).u16(255)        // maxima
        .u8(16).u8(8).u8(0).fill(3, 0)     // shifts, padding
        .u32(uint32_t(name.size())).text(name)
        .bytes;
    // clang-format on
}

// The terms in order: version, security choice, ClientInit, SetPixelFormat, SetEncodings (header,
// then four bytes an encoding) and one FramebufferUpdateRequest. With 5 encodings: 12 + 1 + 1 + 20
// + 4 + 20 + 10 = 68.
size_t clientHandshakeLength(int encodings) { return 12 + 1 + 1 + 20 + 4 + 4 * size_t(encodings) + 10; }

// Cuts the client's bytes from offset from into whole messages, taking each length from the type
// byte and, where it varies, from the message's own count. It stops without an error at an unknown
// type or an incomplete message; what follows is not in the result. A from at or past the end
// gives an empty list.
std::vector<Bytes> splitClientMessages(const Bytes &sent, size_t from) {
    std::vector<Bytes> messages;
    size_t at = from;
    while (at < sent.size()) {
        const uint8_t *m = sent.data() + at;
        const size_t left = sent.size() - at;
        size_t length = 0;
        switch (m[0]) {
        case 0:  // SetPixelFormat
            length = 20;
            break;
        case 2:  // SetEncodings: U16 count of S32
            // With the count field not yet there, the length is set to the bare header, which is
            // more than left, so the check below ends the loop before anything past the end is
            // read. The other variable-length cases do the same. A count of 3 gives 4 + 12 = 16.
            length = left >= 4 ? 4 + 4 * size_t(m[2] << 8 | m[3]) : 4;
            break;
        case 3:    // FramebufferUpdateRequest
        case 150:  // EnableContinuousUpdates
            length = 10;
            break;
        case 4:  // KeyEvent
            length = 8;
            break;
        case 5:  // PointerEvent
            length = 6;
            break;
        case 6:  // ClientCutText: U32 length of text
            length = left >= 8 ? 8 + size_t(uint32_t(m[4]) << 24 | m[5] << 16 | m[6] << 8 | m[7]) : 8;
            break;
        case 248:  // ClientFence: U8 length of payload
            length = left >= 9 ? 9 + size_t(m[8]) : 9;
            break;
        case 251:  // SetDesktopSize: U8 count of 16-byte screens
            length = left >= 8 ? 8 + 16 * size_t(m[6]) : 8;
            break;
        default:
            return messages;
        }
        if (length > left)
            break;
        messages.emplace_back(sent.begin() + long(at), sent.begin() + long(at + length));
        at += length;
    }
    return messages;
}

// For failure messages: each message is one run of hex digits followed by a blank, so {05 01} and
// {FF} give "0501 FF ".
std::string describeMessages(const std::vector<Bytes> &messages) {
    std::string text;
    for (const Bytes &m : messages) {
        for (uint8_t b : m) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02X", b);
            text += hex;
        }
        text += " ";
    }
    return text;
}

// The listener exists from here on, so the port can be handed to a client before start();
// accepting is left to the thread.
ScriptedServer::ScriptedServer() {
    listenFd_ = loopbackListen(0, 4, &port_);
    if (listenFd_ < 0)
        throw std::runtime_error("scripted server: no loopback listener");
}

// The GnuTLS state of one connection. The session only points to its credentials, so it is
// released before them. Each member may still be null, because a handshake can fail halfway
// through its setup and because only one kind of credentials is made.
struct ScriptedServer::Tls {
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

// Walks the record headers from offset from and describes the first thing that is not TLS; an
// empty result means whole records to the end. A header 16 03 01 00 05 is type 22 with 5 bytes of
// content, so the next record starts 10 bytes on. Only the major version is checked, since every
// TLS version writes 3 there.
std::string tlsRecordsProblem(const Bytes &bytes, size_t from) {
    constexpr size_t kHeader = 5, kLargest = 16384 + 2048;
    for (size_t at = from; at < bytes.size();) {
        std::string where = " at byte " + std::to_string(at);
        if (bytes.size() - at < kHeader)
            return "a record header cut short" + where;
        uint8_t type = bytes[at];
        size_t length = size_t(bytes[at + 3]) << 8 | bytes[at + 4];
        if (type < 20 || type > 23)
            return "content type " + std::to_string(type) + where;
        if (bytes[at + 1] != 3)
            return "version " + std::to_string(bytes[at + 1]) + "." + std::to_string(bytes[at + 2]) + where;
        if (length > kLargest)
            return "a record of " + std::to_string(length) + " bytes" + where;
        // The header is known to fit from the check above, so this unsigned subtraction cannot
        // wrap.
        if (bytes.size() - at - kHeader < length)
            return "a record cut short" + where;
        at += kHeader + length;
    }
    return "";
}

// The thread uses tls_ and the client socket until it ends, so it is joined before either is
// released. It is not joinable when start() was never called.
ScriptedServer::~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    delete tls_;
    // The :: is needed: a plain close would name the method that queues a Close step.
    if (clientFd_ >= 0)
        ::close(clientFd_);
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

ScriptedServer &ScriptedServer::add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}
ScriptedServer &ScriptedServer::send(const Bytes &bytes) {
    Step step(Step::Send);
    step.bytes = bytes;
    return add(step);
}
ScriptedServer &ScriptedServer::expect(size_t count) {
    Step step(Step::Expect);
    step.count = count;
    return add(step);
}
ScriptedServer &ScriptedServer::expectBytes(const Bytes &bytes) {
    Step step(Step::ExpectBytes);
    step.bytes = bytes;
    return add(step);
}
// The milliseconds travel in count, which the Expect step uses for bytes.
ScriptedServer &ScriptedServer::pause(int milliseconds) {
    Step step(Step::Pause);
    step.count = size_t(milliseconds);
    return add(step);
}
ScriptedServer &ScriptedServer::startTls(const std::string &priorities) {
    Step step(Step::Tls);
    step.anonymous = true;
    step.priorities = priorities;
    return add(step);
}
// Empty priorities select GnuTLS's defaults here. The anonymous variant hands its string over as
// it is, because the defaults leave anonymous key exchange out.
ScriptedServer &ScriptedServer::startTls(const TestCertificate &certificate, const std::string &priorities) {
    Step step(Step::Tls);
    step.certificate = certificate;
    step.priorities = priorities;
    return add(step);
}
ScriptedServer &ScriptedServer::keyUpdate() { return add(Step(Step::KeyUpdate)); }
ScriptedServer &ScriptedServer::rehandshake() { return add(Step(Step::Rehandshake)); }
ScriptedServer &ScriptedServer::alert() { return add(Step(Step::Alert)); }
ScriptedServer &ScriptedServer::close() { return add(Step(Step::Close)); }
ScriptedServer &ScriptedServer::reset() { return add(Step(Step::Reset)); }
ScriptedServer &ScriptedServer::next() { return add(Step(Step::Next)); }

// Counts bytes on the socket, so TLS handshake and record overhead use it up too, and it runs on
// across Next steps.
ScriptedServer &ScriptedServer::limitSent(size_t count) {
    sendLimit_ = count;
    return *this;
}

void ScriptedServer::start() {
    thread_ = std::thread([this] { run(); });
}

// One receive of the socket, kept in raw(). It waits for the bytes a few milliseconds at a
// time, so that a TLS handshake waiting for the client still ends with the server.
ssize_t ScriptedServer::pull(void *self, void *buffer, size_t count) {
    auto *server = static_cast<ScriptedServer *>(self);
    for (;;) {
        if (server->stop_) {
            // An error GnuTLS takes as fatal; EAGAIN would make its callers try again and keep the
            // thread from ending.
            errno = ECONNRESET;
            return -1;
        }
        pollfd entry = {server->clientFd_, POLLIN, 0};
        int ready = poll(&entry, 1, 20);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            return -1;
    }
    ssize_t got = recv(server->clientFd_, buffer, count, 0);
    if (got > 0) {
        std::lock_guard<std::mutex> lock(server->mutex_);
        server->raw_.insert(server->raw_.end(), static_cast<uint8_t *>(buffer),
                            static_cast<uint8_t *>(buffer) + got);
    }
    return got;
}

// One send of the socket, within the limit of limitSent.
ssize_t ScriptedServer::push(void *self, const void *data, size_t count) {
    auto *server = static_cast<ScriptedServer *>(self);
    // With a limit of 100 and 96 sent, a send of 10 writes 4 and ends the sending side; the next
    // call finds no room and fails with EPIPE.
    size_t room = server->sendLimit_ - server->sent_;
    if (room == 0) {
        errno = EPIPE;
        return -1;
    }
    ssize_t sent = ::send(server->clientFd_, data, count < room ? count : room, MSG_NOSIGNAL);
    // The client sees the stream end exactly at the limit, while its own bytes can still be read.
    if (sent > 0 && (server->sent_ += size_t(sent)) == server->sendLimit_)
        shutdown(server->clientFd_, SHUT_WR);
    return sent;
}

// Reads what the client has sent, waiting at most timeoutMs; false once the client closed
// (or its TLS failed). In the clear it takes at most limit bytes: a client's TLS hello may
// follow its last clear bytes at once, and belongs to the TLS step.
bool ScriptedServer::readSome(int timeoutMs, size_t limit) {
    // Data GnuTLS has already decrypted no longer shows on the socket, so polling then could wait
    // for bytes that are already here.
    if (tls_ == nullptr || gnutls_record_check_pending(tls_->session) == 0) {
        pollfd entry = {clientFd_, POLLIN, 0};
        // A time-out is not an end: the connection still counts as open, with nothing added.
        if (poll(&entry, 1, timeoutMs) <= 0)
            return true;
    }
    uint8_t buffer[65536];
    ssize_t got;
    if (tls_ != nullptr) {
        do {
            // One call yields at most one record's content, and limit plays no part here, so an
            // Expect step over TLS can take in more than it asked for.
            got = gnutls_record_recv(tls_->session, buffer, sizeof buffer);
        } while (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED);
    } else {
        got = pull(this, buffer, limit < sizeof buffer ? limit : sizeof buffer);
    }
    if (got <= 0) {
        clientClosed_ = true;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Chunks and total_ change under one lock, so total_ matches the length of received() for
    // every reader.
    chunks_.push_back({std::chrono::steady_clock::now(), Bytes(buffer, buffer + got)});
    total_ += size_t(got);
    return true;
}

// A Send step: in the clear it keeps reading the client's sends while its own wait, so
// that neither side's buffer fills; through TLS it writes record after record.
bool ScriptedServer::sendStep(const Bytes &bytes) {
    // Turns false when the client closes its side during the send. Sending goes on regardless, and
    // the result tells run() that there is nothing more to read.
    bool open = true;
    size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
        ssize_t n;
        if (tls_ != nullptr) {
            // After a retry result GnuTLS expects the same data again, which holds because sent
            // has not moved. A call takes at most one record's worth, hence the loop.
            n = gnutls_record_send(tls_->session, bytes.data() + sent, bytes.size() - sent);
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
                continue;
        } else {
            pollfd entry = {clientFd_, POLLOUT, 0};
            if (poll(&entry, 1, 20) <= 0) {
                if (open)
                    open = readSome(0);  // keep the client's sends flowing
                continue;
            }
            n = push(this, bytes.data() + sent, bytes.size() - sent);
        }
        // A socket error, or the limit of limitSent has been reached.
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return open;
}

// Builds the session step by step, with result holding the first error so that later calls are
// skipped. tls_ is set first, so even a failed handshake leaves an object for the destructor or a
// Next step to release.
bool ScriptedServer::handshake(const Step &step) {
    tls_ = new Tls();
    int result = gnutls_init(&tls_->session, GNUTLS_SERVER);
    if (result == 0 && step.anonymous) {
        result = gnutls_anon_allocate_server_credentials(&tls_->anonymous);
        if (result == 0)
            result = gnutls_anon_set_server_known_dh_params(tls_->anonymous, GNUTLS_SEC_PARAM_MEDIUM);
        if (result == 0)
            result = gnutls_credentials_set(tls_->session, GNUTLS_CRD_ANON, tls_->anonymous);
        if (result == 0)
            result = gnutls_priority_set_direct(tls_->session, step.priorities.c_str(), nullptr);
    } else if (result == 0) {
        const std::string &pem = step.certificate.certificate, &key = step.certificate.key;
        gnutls_datum_t certificate = {reinterpret_cast<unsigned char *>(const_cast<char *>(pem.data())),
                                      unsigned(pem.size())};
        gnutls_datum_t privateKey = {reinterpret_cast<unsigned char *>(const_cast<char *>(key.data())),
                                     unsigned(key.size())};
        result = gnutls_certificate_allocate_credentials(&tls_->certificates);
        if (result == 0)
            result = gnutls_certificate_set_x509_key_mem(tls_->certificates, &certificate, &privateKey,
                                                         GNUTLS_X509_FMT_PEM);
        if (result == 0)
            result = gnutls_credentials_set(tls_->session, GNUTLS_CRD_CERTIFICATE, tls_->certificates);
        if (result == 0)
            result = step.priorities.empty()
                         ? gnutls_set_default_priority(tls_->session)
                         : gnutls_priority_set_direct(tls_->session, step.priorities.c_str(), nullptr);
    }
    if (result == 0) {
        // From here GnuTLS reads and writes through pull() and push(), which puts the encrypted
        // bytes into raw() and under the send limit.
        gnutls_transport_set_ptr(tls_->session, this);
        gnutls_transport_set_pull_function(tls_->session, pull);
        gnutls_transport_set_push_function(tls_->session, push);
        do {
            result = gnutls_handshake(tls_->session);
        } while (result < 0 && gnutls_error_is_fatal(result) == 0 && !stop_);
    }
    if (result < 0) {
        // As a server does: the client hears why, rather than a closed connection.
        if (tls_->session != nullptr)
            gnutls_alert_send_appropriate(tls_->session, result);
        std::lock_guard<std::mutex> lock(mutex_);
        tlsError_ = gnutls_strerror(result);
        return false;
    }
    return true;
}

// Polls in short turns so that stop_ is noticed; false means only that the server is being
// stopped.
bool ScriptedServer::acceptClient() {
    while (!stop_) {
        pollfd entry = {listenFd_, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0)
            continue;
        clientFd_ = accept(listenFd_, nullptr, nullptr);
        if (clientFd_ < 0)
            continue;
        // Each step's bytes go out at once, not after the client's delayed acknowledgement.
        int one = 1;
        setsockopt(clientFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        // total_ at this moment is the offset in received() where this connection's bytes begin.
        // The empty end time marks it as still open.
        connections_.push_back({std::chrono::steady_clock::now(), {}, total_});
        return true;
    }
    return false;
}

// Stamps only the first end: a Next after a Close keeps the time of the Close.
void ScriptedServer::endConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connections_.empty() && connections_.back().ended == std::chrono::steady_clock::time_point())
        connections_.back().ended = std::chrono::steady_clock::now();
}

// open says whether the client's side can still be read. Once it is false the script still goes
// on: waiting steps fall through at once, but a Send is still tried, as a client that closed only
// its sending side can receive.
void ScriptedServer::run() {
    if (!acceptClient())
        return;
    bool open = true;
    for (const Step &step : steps_) {
        if (stop_)
            break;
        switch (step.kind) {
        case Step::Send:
            open = sendStep(step.bytes) && open;
            break;
        case Step::Expect: {
            size_t target;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counts from what has arrived by now: bytes already read during an earlier Send
                // or Pause do not count. With total_ at 12, expect(1) waits for the 13th byte.
                target = total_ + step.count;
            }
            // After ten seconds the script moves on to the next step and records no error; the
            // test sees it in what was received.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (open && !stop_ && std::chrono::steady_clock::now() < deadline) {
                size_t missing;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (total_ >= target)
                        break;
                    missing = target - total_;
                }
                // Asking for no more than is missing leaves a TLS hello that follows directly in
                // the socket, for the handshake to read.
                open = readSome(20, missing);
            }
            break;
        }
        case Step::ExpectBytes: {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (open && !stop_ && std::chrono::steady_clock::now() < deadline) {
                const Bytes all = received();
                // Searches all that arrived since the last match, including bytes read by earlier
                // steps, and across chunk borders. After 01 02 01 02, two steps for {01 02} match
                // up to offset 2 and then up to 4.
                auto found = std::search(all.begin() + long(std::min(matched_, all.size())), all.end(),
                                         step.bytes.begin(), step.bytes.end());
                if (found != all.end()) {
                    matched_ = size_t(found - all.begin()) + step.bytes.size();
                    break;
                }
                open = readSome(20);
            }
            break;
        }
        case Step::Pause: {
            // Reading goes on during the pause, so chunks get their true arrival times. It ends
            // early when the client closes.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.count);
            while (open && !stop_ && std::chrono::steady_clock::now() < deadline)
                open = readSome(5);
            break;
        }
        case Step::Tls:
            open = handshake(step);
            break;
        case Step::KeyUpdate:
            // Changes the server's keys and asks the client to change its own; this exists in TLS
            // 1.3 only.
            open = tls_ != nullptr && gnutls_session_key_update(tls_->session, GNUTLS_KU_PEER) == 0;
            break;
        case Step::Rehandshake:
            // Only sends the request for a new handshake, a TLS 1.2 feature; the client's answer
            // is met by later reads.
            open = tls_ != nullptr && gnutls_rehandshake(tls_->session) == 0;
            break;
        case Step::Alert:
            open = tls_ != nullptr &&
                   gnutls_alert_send(tls_->session, GNUTLS_AL_FATAL, GNUTLS_A_INTERNAL_ERROR) == 0;
            break;
        case Step::Close:
            // The end is stamped before the client can notice it, so no reaction carries an
            // earlier time. Only the sending side closes, and gnutls_bye does not wait for a
            // reply, so later steps can still read.
            endConnection();
            if (tls_ != nullptr)
                gnutls_bye(tls_->session, GNUTLS_SHUT_WR);
            shutdown(clientFd_, SHUT_WR);
            break;
        case Step::Reset: {
            endConnection();
            // Lingering for zero seconds makes close() send a reset and drop unsent data instead
            // of ending the stream in order.
            linger hard = {1, 0};
            setsockopt(clientFd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(clientFd_);
            clientFd_ = -1;
            open = false;
            clientClosed_ = true;
            break;
        }
        case Step::Next:
            // Drops the old connection without waiting for the client to close it. The TLS state
            // goes too, since the next client starts in the clear; chunks, raw bytes and totals
            // carry on.
            endConnection();
            if (clientFd_ >= 0)
                ::close(clientFd_);
            clientFd_ = -1;
            delete tls_;
            tls_ = nullptr;
            clientClosed_ = false;
            if (!acceptClient())
                return;
            open = true;
            break;
        }
    }
    // Says the script has been played, not that the thread has ended: it reads on until the client
    // closes or the server is stopped.
    finished_ = true;
    while (open && !stop_)
        open = readSome(20);
    // A stream that TLS can no longer follow is still read to its end, into raw().
    while (!stop_ && !clientClosed_ && clientFd_ >= 0) {
        uint8_t buffer[4096];
        if (pull(this, buffer, sizeof buffer) <= 0)
            clientClosed_ = true;
    }
}

// Joins the chunks of all connections: clear bytes as they came, TLS bytes decrypted. raw() has
// the same traffic as it was on the wire.
Bytes ScriptedServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes all;
    for (const Chunk &chunk : chunks_)
        all.insert(all.end(), chunk.data.begin(), chunk.data.end());
    return all;
}

Bytes ScriptedServer::raw() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
}

// Empty unless a handshake has failed; then GnuTLS's text for the last failure.
std::string ScriptedServer::tlsError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tlsError_;
}

std::vector<ScriptedServer::Connection> ScriptedServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

std::vector<ScriptedServer::Chunk> ScriptedServer::chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

// Polls condition every few milliseconds until it holds or timeoutMs have passed.
template <typename Condition> static bool waitUntil(Condition condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline is tested before the condition, so a timeoutMs of 0 returns false without
    // trying it.
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// count is a total since the start over all connections, not the number of further bytes to wait
// for.
bool ScriptedServer::waitReceived(size_t count, int timeoutMs) const {
    return waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return total_ >= count;
        },
        timeoutMs);
}

bool ScriptedServer::waitRaw(size_t count, int timeoutMs) const {
    return waitUntil([&] { return raw().size() >= count; }, timeoutMs);
}

// Becomes true when the thread meets the end while reading, on a TLS read failure, or at a Reset
// step; a Next step clears it again.
bool ScriptedServer::waitClientClosed(int timeoutMs) const {
    return waitUntil([&] { return clientClosed_.load(); }, timeoutMs);
}
