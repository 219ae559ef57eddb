// Opening a session: connect, the RFB handshake, pixel format, encodings, surfaces.
#include "internal.h"
#include "rfbproto.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

// One send of a whole handshake message; a short or failed one logs text and gives 0.
static int sendOrLog(VncSession *session, const void *data, int length, const char *text) {
    if (vncSend(session, data, length) == length)
        return 1;
    vncLogError("%s", text);
    return 0;
}

// A dotted quad is taken as it is; anything else is looked up, and its first address used.
static int resolveHost(const char *host, in_addr *address) {
    if (inet_pton(AF_INET, host, address) == 1)
        return 1;
    hostent *entry = gethostbyname(host);
    if (entry == nullptr) {
        vncLogError("Error: gethostbyname has had a bad day...\n");
        return 0;
    }
    if (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
        vncLogError("Error: No applicable IP found.\n");
        return 0;
    }
    memcpy(address, entry->h_addr_list[0], sizeof *address);
    return 1;
}

static int connectSocket(VncSession *session, const char *host, int port) {
    session->socketFd = socket(AF_INET, SOCK_STREAM, 0);
    // Descriptor 0 counts as a failure: 0 is the record's "no socket".
    if (session->socketFd <= 0) {
        vncLogError("Could not create socket.\n");
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (!resolveHost(host, &address.sin_addr))
        return 0;
    if (connect(session->socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        vncLogError("Could not connect to server %s:%i\n", host, port);
        return 0;
    }
    return 1;
}

// "RFB 003.008\n": only the major version's last digit is checked, and the server's own
// text is echoed, so the client always claims the server's version.
static int exchangeVersion(VncSession *session) {
    uint8_t *version = session->workBuffer;
    if (!vncReceiveOrLog(session, version, kProtocolVersionSize, "Read error on server version.\n"))
        return 0;
    if (version[6] != '3') {
        vncLogError("Major version mismatch. Expected 3.\n");
        return 0;
    }
    session->versionMajor = 3;
    session->versionMinor = int(version[10]) - '0';
    if (!sendOrLog(session, version, kProtocolVersionSize, "Write error on version echo.\n"))
        return 0;
    return 1;
}

// 3.7 and later: a count and a list of types, the client answers with its choice, the
// first None or VNC authentication the server lists (else the last type listed).
static int chooseFromList(VncSession *session) {
    uint8_t count;
    if (!vncReceiveOrLog(session, &count, 1,
                         "Read error on security type select. Expected 1 Byte for security type length.\n"))
        return 0;
    if (count == 0) {
        vncLogError("Server offered an empty list of security types.\n");
        return 0;
    }
    // A short list is not refused here: what arrived is chosen from, and an unusable
    // choice fails the check that follows.
    int received = vncReceive(session, session->workBuffer, count);
    session->securityType = 0;
    for (int i = 0; i < received; i++) {
        session->securityType = session->workBuffer[i];
        if (session->securityType == kSecurityNone || session->securityType == kSecurityVncAuth)
            break;
    }
    uint8_t choice = uint8_t(session->securityType);
    if (!sendOrLog(session, &choice, 1, "Write error on security type selection.\n"))
        return 0;
    return 1;
}

// 3.3: the server decides and sends the type as a U32.
static int readChosenType(VncSession *session) {
    uint8_t *word = session->workBuffer;
    if (!vncReceiveOrLog(session, word, kSecurityWordSize, "Read error on security type read.\n"))
        return 0;
    session->securityType = word[3];
    return 1;
}

static int negotiateSecurity(VncSession *session) {
    int ok = session->versionMinor >= 7 ? chooseFromList(session) : readChosenType(session);
    if (!ok)
        return 0;
    if (session->securityType != kSecurityNone && session->securityType != kSecurityVncAuth) {
        vncLogError("Security: Invalid.\n");
        return 0;
    }
    return 1;
}

// VNC authentication's challenge and response, then the SecurityResult that follows it,
// and that 3.8 servers send after None too. Any value but 1 lets the handshake go on.
static int authenticate(VncSession *session, const char *password) {
    if (session->securityType == kSecurityVncAuth) {
        uint8_t challenge[kVncAuthChallengeSize];
        uint8_t response[kVncAuthChallengeSize];
        if (!vncReceiveOrLog(session, challenge, kVncAuthChallengeSize,
                             "Read error on security handshaking.\n"))
            return 0;
        vncAuthResponse(challenge, password != nullptr ? password : "", response);
        if (!sendOrLog(session, response, kVncAuthChallengeSize, "Write error on security response.\n"))
            return 0;
    } else if (session->versionMinor < 8) {
        return 1;
    }
    if (!vncReceiveOrLog(session, session->workBuffer, kSecurityResultSize,
                         "Read error on security result.\n"))
        return 0;
    if (getU32(session->workBuffer) == kSecurityResultFailed) {
        vncLogError("Could not authenticate\n");
        return 0;
    }
    return 1;
}

static int sendClientInit(VncSession *session) {
    if (!sendOrLog(session, &kSharedFlag, 1, "Write error on client initialization.\n"))
        return 0;
    return 1;
}

// ServerInit: width U16, height U16, PixelFormat (16), name length U32, then the name.
static int readServerInit(VncSession *session) {
    uint8_t *header = session->workBuffer;
    if (!vncReceiveOrLog(session, header, kServerInitHeaderSize, "Read error in server info (%i)\n"))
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
        vncLogError("Desktop name too long: %i\n", int(session->nameLength));
        return 0;
    }
    if (session->nameLength == 0)
        return 1;
    if (!vncReceiveOrLog(session, session->desktopName, int(session->nameLength),
                         "Read error on desktop name.\n"))
        return 0;
    session->desktopName[session->nameLength] = '\0';
    return 1;
}

// The method list's word after word, or null after the last: a comma ends a word, and a
// comma at the very end ends the list.
static const char *nextWord(const char *word) {
    const char *comma = strchr(word, ',');
    return comma != nullptr && comma[1] != '\0' ? comma + 1 : nullptr;
}

// Whether the encodings that SetEncodings carries (255 at most) name one with compact
// pixels (ZRLE, Tight).
static bool namesCompactPixels(const char *methodList) {
    int count = 0;
    for (const char *word = methodList; word != nullptr && *word != '\0' && count < kMaxEncodings;
         word = nextWord(word)) {
        const VncEncoding *entry = vncMatchEncodingWord(word);
        if (entry == nullptr)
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
    if (!sendOrLog(session, message, kSetPixelFormatSize, "Error setting pixel format.\n"))
        return 0;
    return 1;
}

// SetEncodings: type 2, padding, count U16, then one S32 per encoding in list order.
// The count is one byte wide and 255 entries fill the work buffer, so the list's
// further words are ignored once it is full.
static int sendEncodings(VncSession *session, const char *methodList) {
    uint8_t *message = session->workBuffer;
    memset(message, 0, kWorkBufferSize);
    message[0] = kMsgSetEncodings;
    int count = 0;
    for (const char *word = methodList; word != nullptr && *word != '\0' && count < kMaxEncodings;
         word = nextWord(word)) {
        const VncEncoding *entry = vncMatchEncodingWord(word);
        if (entry != nullptr) {
            count++;
            putU32(message + 4 * count, uint32_t(entry->number));
        } else {
            vncLogError("Unknown mode.\n");
        }
    }
    message[3] = uint8_t(count);
    int length = kSetEncodingsHeaderSize + 4 * count;
    if (!sendOrLog(session, message, length, "Write error on mode request.\n"))
        return 0;
    return 1;
}

// The surfaces and the update request for the size ServerInit gave; the first request
// asks for the whole picture, every later one only for what changed.
static int buildAndRequest(VncSession *session) {
    if (!vncBuildSession(session, session->fbWidth, session->fbHeight, session->frameRate))
        return 0;
    session->updateRequest[1] = 0;
    if (!sendOrLog(session, session->updateRequest, kUpdateRequestSize,
                   "Write error on initial update request.\n"))
        return 0;
    session->updateRequest[1] = 1;
    return 1;
}

int vncConnectSession(VncSession *session, const char *host, int port, const char *methodList,
                      const char *password, int frameRate) {
    return vncPrepareSession(session, frameRate) && connectSocket(session, host, port) &&
           exchangeVersion(session) && negotiateSecurity(session) && authenticate(session, password) &&
           sendClientInit(session) && readServerInit(session) && sendPixelFormat(session, methodList) &&
           sendEncodings(session, methodList) && buildAndRequest(session);
}

int vncStartSession(VncSession *session) {
    session->thread = SDL_CreateThread(vncClientThread, session);
    if (session->thread == nullptr) {
        vncLogError("Could not create client thread.\n");
        return 0;
    }
    return 1;
}

int vncOpenSession(VncSession *session, const char *host, int port, const char *methodList,
                   const char *password, int frameRate) {
    return vncConnectSession(session, host, port, methodList, password, frameRate) &&
           vncStartSession(session);
}
