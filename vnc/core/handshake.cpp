// Opening a session: connect, the RFB handshake, pixel format, encodings, surfaces.
#include "core/internal.h"
#include "core/log.h"
#include "core/pace.h"
#include "core/pool.h"
#include "encodings/encodings.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "io/socket.h"
#include "rfbproto.h"
#include "security/negotiate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// A dotted quad is taken as it is; anything else is looked up, and its first address used.
static int resolveHost(VncSession *session, const char *host, in_addr *address) {
    if (inet_pton(AF_INET, host, address) == 1)
        return 1;
    hostent *entry = gethostbyname(host);
    if (entry == nullptr) {
        vncFailOpen(session, kVncFailConnection, "Error: gethostbyname has had a bad day...\n");
        return 0;
    }
    if (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
        vncFailOpen(session, kVncFailConnection, "Error: No applicable IP found.\n");
        return 0;
    }
    memcpy(address, entry->h_addr_list[0], sizeof *address);
    return 1;
}

// A link that dies without a word (out of radio range, a sleeping access point) sends no
// FIN: a receive would wait, and sends pile up, until TCP gives up minutes later.
// Keepalive probes a quiet connection after 10 s, every 5 s, 3 times; unacknowledged data
// fails the connection after 30 s. Every message is small and wanted at once, so none waits
// for the acknowledgement of the one before it (Nagle's rule). A platform that lacks an
// option keeps its default: the session works, only a dead link takes longer to show.
static void setLinkOptions(int socket) {
    static const struct {
        int level, name, value;
    } kOptions[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1},          {IPPROTO_TCP, TCP_KEEPIDLE, 10},
        {IPPROTO_TCP, TCP_KEEPINTVL, 5},        {IPPROTO_TCP, TCP_KEEPCNT, 3},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, 30000}, {IPPROTO_TCP, TCP_NODELAY, 1},
    };
    for (const auto &option : kOptions)
        setsockopt(socket, option.level, option.name, &option.value, sizeof option.value);
}

// Bounds each receive of the socket to milliseconds of silence (0: no bound). A receive
// that runs out fails as a timed-out connection.
static void setSilenceLimit(int socket, int milliseconds) {
    timeval limit{milliseconds / 1000, suseconds_t(milliseconds % 1000) * 1000};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Connects the session's socket without a blocking connect: a vncAbortOpen whose shutdown
// came before the connect began (while the host was looked up, say) would not stop one, and
// it would wait as long as the server stays silent. Once the connect has begun, openFd tells
// of an abort before it, and the shutdown of a later one ends the wait. 1 when connected;
// 0 with errno set otherwise, or with openFd -1 after an abort.
static int connectUnlessAborted(VncSession *session, const sockaddr_in *address) {
    const int socket = session->socketFd;
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return 0;
    int connected = connect(socket, reinterpret_cast<const sockaddr *>(address), sizeof *address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd entry = {socket, POLLOUT, 0};
        while (session->openFd.load() != -1) {
            int ready = poll(&entry, 1, -1);
            if (ready > 0) {
                int error = 0;
                socklen_t length = sizeof error;
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                connected = error == 0;
                errno = error;
                break;
            }
            if (ready < 0 && errno != EINTR)
                break;
        }
    }
    const int saved = errno;
    if (fcntl(socket, F_SETFL, flags) != 0)
        connected = 0;
    errno = saved;
    return connected && session->openFd.load() != -1;
}

// The socket is in the record from its creation, and in openFd for vncAbortOpen, whose
// shutdown wakes the connect and every later step. Its options bound the connect too, and
// the open's receives until the session is open.
static int connectSocket(VncSession *session, const char *host, int port, int silenceLimit) {
    session->socketFd = socket(AF_INET, SOCK_STREAM, 0);
    // Descriptor 0 counts as a failure: 0 is the record's "no socket".
    if (session->socketFd <= 0) {
        vncFailOpen(session, kVncFailLocal, "Could not create socket.\n");
        return 0;
    }
    setLinkOptions(session->socketFd);
    setSilenceLimit(session->socketFd, silenceLimit > 0 ? silenceLimit : kVncSilenceLimit);
    int unused = 0;
    if (!session->openFd.compare_exchange_strong(unused, session->socketFd)) {
        session->failure = kVncFailAborted;  // aborted before the socket was made
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (!resolveHost(session, host, &address.sin_addr))
        return 0;
    if (!connectUnlessAborted(session, &address)) {
        vncFailOpen(session, kVncFailConnection, "Could not connect to server %s:%i\n", host, port);
        return 0;
    }
    return 1;
}

// "RFB 003.008\n": only the major version's last digit is checked, and the server's own
// text is echoed, so the client always claims the server's version.
static int exchangeVersion(VncSession *session) {
    uint8_t *version = session->workBuffer;
    if (!vncReceiveOrFail(session, version, kProtocolVersionSize, "Read error on server version.\n"))
        return 0;
    if (version[6] != '3') {
        vncFailOpen(session, kVncFailProtocol, "Major version mismatch. Expected 3.\n");
        return 0;
    }
    session->versionMajor = 3;
    session->versionMinor = int(version[10]) - '0';
    return vncSendOrFail(session, version, kProtocolVersionSize, "Write error on version echo.\n");
}

static int sendClientInit(VncSession *session) {
    return vncSendOrFail(session, &kSharedFlag, 1, "Write error on client initialization.\n");
}

// ServerInit: width U16, height U16, PixelFormat (16), name length U32, then the name.
static int readServerInit(VncSession *session) {
    uint8_t *header = session->workBuffer;
    if (!vncReceiveOrFail(session, header, kServerInitHeaderSize, "Read error in server info (%i)\n"))
        return 0;
    session->fbWidth = getU16(header);
    session->fbHeight = getU16(header + 2);
    PixelFormat &format = session->serverFormat;
    const uint8_t *wire = header + 4;
    format.bitsPerPixel = wire[0];
    format.depth = wire[1];
    format.bigEndian = wire[2];
    format.trueColour = wire[3];
    format.redMax = getU16(wire + 4);
    format.greenMax = getU16(wire + 6);
    format.blueMax = getU16(wire + 8);
    format.redShift = wire[10];
    format.greenShift = wire[11];
    format.blueShift = wire[12];
    memcpy(format.padding, wire + 13, sizeof format.padding);
    session->nameLength = getU32(header + 20);
    if (session->nameLength > uint32_t(kMaxDesktopNameLength)) {
        vncFailOpen(session, kVncFailProtocol, "Desktop name too long: %i\n", int(session->nameLength));
        return 0;
    }
    if (session->nameLength == 0)
        return 1;
    if (!vncReceiveOrFail(session, session->desktopName, int(session->nameLength),
                          "Read error on desktop name.\n"))
        return 0;
    session->desktopName[session->nameLength] = '\0';
    return 1;
}

// Whether the encodings that SetEncodings carries (255 at most) name one with compact
// pixels (ZRLE, Tight).
static bool namesCompactPixels(const char *methodList) {
    int count = 0;
    for (const char *word = methodList; word != nullptr && *word != '\0' && count < kMaxEncodings;
         word = vncNextMethodWord(word)) {
        const VncEncoding *entry = vncMatchEncodingWord(word);
        if (entry == nullptr || (entry->flags & kVncContinuousWord))
            continue;
        if (entry->flags & kVncCompactPixels)
            return true;
        count++;
    }
    return false;
}

// 32 bits per pixel, little-endian, true colour, 8 bits a channel with red in the low byte:
// every pixel arrives as the word the surfaces use, with no conversion. The depth is 32,
// or 24 when ZRLE or Tight may come: servers disagree on the size of their compact pixels
// at depth 32 (3 bytes or 4), and all agree on 3 at depth 24.
static int sendPixelFormat(VncSession *session, const char *methodList) {
    bool compact = namesCompactPixels(methodList);
    session->internals->compactPixelBytes = compact ? 3 : 4;
    uint8_t *message = session->workBuffer;
    memset(message, 0, kSetPixelFormatSize);
    message[0] = kMsgSetPixelFormat;
    uint8_t *format = message + 4;
    format[0] = 32;                 // bits per pixel
    format[1] = compact ? 24 : 32;  // depth
    format[2] = 0;                  // big-endian flag
    format[3] = 1;                  // true colour
    putU16(format + 4, 255);        // red maximum
    putU16(format + 6, 255);        // green maximum
    putU16(format + 8, 255);        // blue maximum
    format[10] = 0;                 // red shift
    format[11] = 8;                 // green shift
    format[12] = 16;                // blue shift
    return vncSendOrFail(session, message, kSetPixelFormatSize, "Error setting pixel format.\n");
}

// SetEncodings: type 2, padding, count U16, then one S32 per encoding in list order.
// The count is one byte wide and 255 entries fill the work buffer, so the list's
// further words are ignored once it is full. Live pace, or the word continuous, adds
// continuous updates and fences after the list's encodings, where room is left.
static int sendEncodings(VncSession *session, const char *methodList, bool live) {
    uint8_t *message = session->workBuffer;
    memset(message, 0, kWorkBufferSize);
    message[0] = kMsgSetEncodings;
    int32_t numbers[kMaxEncodings];
    bool continuous = live;
    int count = vncListEncodings(session, methodList, numbers, &continuous);
    if (continuous && count + 2 <= kMaxEncodings) {
        numbers[count++] = kEncodingContinuousUpdates;
        numbers[count++] = kEncodingFence;
        session->internals->pace.continuousListed = 1;
    }
    for (int i = 0; i < count; i++)
        putU32(message + 4 + 4 * i, uint32_t(numbers[i]));
    message[3] = uint8_t(count);
    int length = kSetEncodingsHeaderSize + 4 * count;
    return vncSendOrFail(session, message, length, "Write error on mode request.\n");
}

// The surfaces and the update request for the size ServerInit gave; the first request
// asks for the whole picture, every later one only for what changed.
static int buildAndRequest(VncSession *session) {
    if (!vncBuildSession(session, session->fbWidth, session->fbHeight, session->frameRate))
        return 0;
    session->updateRequest[1] = 0;
    if (!vncSendOrFail(session, session->updateRequest, kUpdateRequestSize,
                       "Write error on initial update request.\n"))
        return 0;
    session->updateRequest[1] = 1;
    return 1;
}

// The decode workers the session is to have: as asked (within 0..kVncMostThreads), or the
// library's choice for the CPUs the process may run on.
static int workersFor(int threads) {
    if (threads == kVncDefaultThreads)
        return vncDefaultThreads();
    return std::clamp(threads, 0, kVncMostThreads);
}

int vncConnectSession(VncSession *session, const VncConnectSettings *settings) {
    session->failure = kVncFailNone;
    session->failureReason[0] = '\0';
    session->unencrypted = 0;
    int opened = vncPrepareSession(session, settings->frameRate);
    if (opened) {
        session->internals->decodeThreads = workersFor(settings->threads);
        // A size that no framebuffer can have is not asked for.
        const int width = settings->resizeWidth, height = settings->resizeHeight;
        if (width >= 1 && width <= kVncMostDesktopSide && height >= 1 && height <= kVncMostDesktopSide) {
            session->internals->desktop.wantedWidth = width;
            session->internals->desktop.wantedHeight = height;
        }
        opened = vncSetPace(session, settings);
    }
    opened = opened && connectSocket(session, settings->host, settings->port, settings->silenceLimit) &&
             exchangeVersion(session) && vncNegotiateSecurity(session, settings) && sendClientInit(session) &&
             readServerInit(session) && sendPixelFormat(session, settings->methodList) &&
             sendEncodings(session, settings->methodList, settings->pace == kVncPaceLive) &&
             buildAndRequest(session);
    // The receiving thread waits for as long as the link lives.
    if (opened)
        setSilenceLimit(session->socketFd, 0);
    // From here vncAbortOpen leaves the socket alone; closing the session is what ends it.
    if (session->openFd.exchange(0) == -1 && opened) {
        session->failure = kVncFailAborted;
        opened = 0;
    }
    return opened;
}

int vncStartSession(VncSession *session) {
    session->thread = SDL_CreateThread(vncClientThread, session);
    if (session->thread == nullptr) {
        vncFailOpen(session, kVncFailLocal, "Could not create client thread.\n");
        return 0;
    }
    return 1;
}

int vncOpenSession(VncSession *session, const VncConnectSettings *settings) {
    return vncConnectSession(session, settings) && vncStartSession(session);
}

void vncAbortOpen(VncSession *session) {
    int socket = session->openFd.exchange(-1);
    if (socket > 0)
        shutdown(socket, SHUT_RDWR);
}
