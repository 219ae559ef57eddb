// The known-hosts file of trust on first use: one line a server, "HOST:PORT SHA256-HEX" (or
// "HOST:PORT via GATEWAY SHA256-HEX" through a gateway), read within bounds, looked up, and
// written whole through a temporary file and a rename.
#include "security/knownhosts.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

std::string vncKnownHostKey(const VncConnectSettings *settings) {
    const char *host = settings->typedHost != nullptr ? settings->typedHost : settings->host;
    const int port = settings->serverPort != 0 ? settings->serverPort : settings->port;
    std::string key = std::string(host != nullptr ? host : "") + ":" + std::to_string(port);
    return settings->via != nullptr ? key + " via " + settings->via : key;
}

static void refuse(const char *file, char *error, size_t errorSize) {
    snprintf(error, errorSize, "%s is not a regular file of at most 1 MiB", file);
}

// Reads the whole file into text: a regular file of at most kVncKnownHostsMost bytes. It is
// opened without blocking and looked at before it is read: a FIFO there would hang the read,
// a device never end it. 1 when read (an absent file reads as empty); 0 with error.
static int readWhole(const char *file, std::string *text, char *error, size_t errorSize) {
    text->clear();
    int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 1;
        snprintf(error, errorSize, "cannot read %s (%s)", file, strerror(errno));
        return 0;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kVncKnownHostsMost) {
        close(fd);
        refuse(file, error, errorSize);
        return 0;
    }
    char buffer[4096];
    ssize_t got;
    // A file that grows while it is read still ends at the bound.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 && text->size() <= size_t(kVncKnownHostsMost))
        text->append(buffer, size_t(got));
    int readError = got < 0 ? errno : 0;
    close(fd);
    if (text->size() > size_t(kVncKnownHostsMost)) {
        refuse(file, error, errorSize);
        return 0;
    }
    if (readError != 0) {
        snprintf(error, errorSize, "cannot read %s (%s)", file, strerror(readError));
        return 0;
    }
    return 1;
}

// The blank-separated words of a line.
static std::vector<std::string> wordsOf(const std::string &line) {
    std::vector<std::string> words;
    const char *blank = " \t\r";
    for (size_t at = line.find_first_not_of(blank); at != std::string::npos;
         at = line.find_first_not_of(blank, at)) {
        size_t end = line.find_first_of(blank, at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

// A key goes into the file as it is, so it must be read back as the same words: "HOST:PORT"
// or "HOST:PORT via GATEWAY", each word of visible characters, none beginning a comment.
static bool writableKey(const std::string &key) {
    std::vector<std::string> words = wordsOf(key);
    if ((words.size() != 1 && !(words.size() == 3 && words[1] == "via")) || words[0][0] == '#')
        return false;
    for (char c : key)
        if ((unsigned char)c < ' ' || c == 0x7F)
            return false;
    std::string joined = words.size() == 1 ? words[0] : words[0] + " via " + words[2];
    return joined == key;
}
VncKnownHost vncLookUpKnownHost(const char *file, const std::string &key, const char *fingerprint, int *line,
                                char *error, size_t errorSize) {
    std::string text;
    if (!readWhole(file, &text, error, errorSize))
        return kVncHostUnreadable;
    size_t start = 0;
    for (int number = 1; start < text.size(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> words = wordsOf(text.substr(start, end - start));
        start = end + 1;
        // "HOST:PORT HEX" or "HOST:PORT via GATEWAY HEX"; blank lines, comments and lines of
        // another shape name no server. Words after the fingerprint are left alone.
        if (words.size() < 2 || words[0][0] == '#')
            continue;
        const bool throughGateway = words[1] == "via";
        if (throughGateway && words.size() < 4)
            continue;
        const std::string entry = throughGateway ? words[0] + " via " + words[2] : words[0];
        if (strcasecmp(entry.c_str(), key.c_str()) != 0)
            continue;
        *line = number;
        if (fingerprint == nullptr)
            return kVncHostKnown;
        const std::string &stored = words[throughGateway ? 3 : 1];
        return strcasecmp(stored.c_str(), fingerprint) == 0 ? kVncHostKnown : kVncHostChanged;
    }
    return kVncHostUnknown;
}

// Makes the folders of path that do not exist yet, each 0700; those that exist keep their
// modes.
static int makeFolders(const std::string &path, char *error, size_t errorSize) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            snprintf(error, errorSize, "cannot make %s (%s)", folder.c_str(), strerror(errno));
            return 0;
        }
    }
    return 1;
}

static int writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    return 1;
}

int vncRememberHost(const char *file, const std::string &key, const char *fingerprint, char *error,
                    size_t errorSize) {
    if (!writableKey(key)) {
        snprintf(error, errorSize, "the host name cannot be written into it");
        return 0;
    }
    std::string text;
    if (!makeFolders(file, error, errorSize) || !readWhole(file, &text, error, errorSize))
        return 0;
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += key + " " + fingerprint + "\n";
    // The new file is made beside the old one and renamed over it, so the file is always
    // whole: the old one or the new one.
    std::string temporary = std::string(file) + ".XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        snprintf(error, errorSize, "cannot make %s (%s)", temporary.c_str(), strerror(errno));
        return 0;
    }
    bool written = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    int writeError = errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written || rename(temporary.c_str(), file) != 0) {
        if (written)
            writeError = errno;
        unlink(temporary.c_str());
        snprintf(error, errorSize, "cannot write %s (%s)", file, strerror(writeError));
        return 0;
    }
    return 1;
}
