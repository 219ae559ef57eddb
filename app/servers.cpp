// The servers file: read, checked whole before any prompt, and applied for the server chosen;
// and the password file of vncpasswd, whose permissions are what keep its password.
#include "servers.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// What a vncpasswd file holds: the password's 8 bytes, encrypted.
constexpr size_t kPasswordFileSize = 8;

std::string defaultServersFile() { return xdgFile("XDG_CONFIG_HOME", ".config", "servers"); }

[[noreturn]] static void refuse(const std::string &text) {
    fputs(text.c_str(), stderr);
    exit(1);
}

[[noreturn]] static void refuseLine(const std::string &path, int number, const std::string &text) {
    refuse(path + ", line " + std::to_string(number) + ": " + text + ".\n");
}

// The whole of an open file; 0 with errno after a failed read.
static int readAll(int fd, std::string *text) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 0;
        text->append(buffer, size_t(got));
    }
    explicit_bzero(buffer, sizeof buffer);
    return 1;
}

// The option that a keyword of the file names: its name without the dash, in any case.
static const Option *optionOfKeyword(const std::string &keyword) {
    for (int i = 0; i < kOptionCount; i++)
        if (!kOptions[i].commandLineOnly && strcasecmp(kOptions[i].name + 1, keyword.c_str()) == 0)
            return &kOptions[i];
    return nullptr;
}

// "~/" at a value's start is the home folder.
static std::string expandHome(const std::string &value) {
    std::string home = value.compare(0, 2, "~/") == 0 ? homeFolder() : "";
    return home.empty() ? value : home + value.substr(1);
}

// A value as the option takes it on the command line, applied to settings of their own, so
// that a bad one is refused with the option's own text before any prompt.
static void checkValue(const Option *option, const std::string &value) {
    Settings scratch = defaultSettings();
    std::string copy = value;
    option->apply(&scratch, option, option->takesValue ? &copy[0] : nullptr);
    if (option->check != nullptr)
        option->check(&scratch);
    wipeSecret(&copy);
    wipeSecret(&scratch.password);
}

// Splits one line into its keyword and value: blanks around both go, and so does a comment,
// a '#' at the line's start or after a blank. false for a line without a keyword.
static bool splitLine(std::string line, std::string *keyword, std::string *value) {
    const char *blanks = " \t\r";
    size_t start = line.find_first_not_of(blanks);
    if (start == std::string::npos || line[start] == '#')
        return false;
    for (size_t hash = line.find('#', start); hash != std::string::npos; hash = line.find('#', hash + 1))
        if (line[hash - 1] == ' ' || line[hash - 1] == '\t') {
            line.erase(hash);
            break;
        }
    size_t end = line.find_first_of(blanks, start);
    *keyword = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t from = end == std::string::npos ? std::string::npos : line.find_first_not_of(blanks, end);
    size_t last = line.find_last_not_of(blanks);
    *value = from == std::string::npos ? "" : line.substr(from, last + 1 - from);
    wipeSecret(&line);
    return true;
}

// The lines of the file's text, each checked, into file.
static void readLines(const std::string &path, const std::string &text, bool readableByOthers,
                      ServersFile *file) {
    int block = -1;
    size_t start = 0;
    for (int number = 1; start < text.size(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string keyword, value;
        bool named = splitLine(text.substr(start, end - start), &keyword, &value);
        start = end + 1;
        if (!named)
            continue;
        bool host = strcasecmp(keyword.c_str(), "host") == 0;
        bool server = strcasecmp(keyword.c_str(), "server") == 0;
        const Option *option = host || server ? nullptr : optionOfKeyword(keyword);
        if (!host && !server && option == nullptr)
            refuseLine(path, number, "unknown keyword " + keyword);
        if (value.empty() && (host || server || option->takesValue))
            refuseLine(path, number, keyword + " needs a value");
        if (option != nullptr && !option->takesValue && !value.empty())
            refuseLine(path, number, keyword + " takes no value");
        if (host) {
            file->hosts.push_back(value);
            block = int(file->hosts.size()) - 1;
            continue;
        }
        if (server && block < 0)
            refuseLine(path, number, "Server belongs in a Host block");
        // A password in the clear is kept only by a file that nobody else can read.
        if (option != nullptr && strcmp(option->name, "-password") == 0 && readableByOthers)
            refuse(path + " can be read by others; refusing it.\n");
        value = expandHome(value);
        if (option != nullptr)
            checkValue(option, value);
        file->lines.push_back({number, block, option, value});
        wipeSecret(&value);
    }
}

void readServers(Settings *settings) {
    if (settings->configFile == "none")
        return;
    const bool named = !settings->configFile.empty();
    std::string path = named ? settings->configFile : defaultServersFile();
    if (path.empty())
        return;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && !named)
            return;
        refuse("Could not read " + path + ": " + strerror(errno) + ".\n");
    }
    struct stat status;
    std::string text;
    if (fstat(fd, &status) != 0 || !readAll(fd, &text)) {
        int error = errno;
        close(fd);
        refuse("Could not read " + path + ": " + strerror(error) + ".\n");
    }
    close(fd);
    // Its lines choose where the session goes and how: nobody else may choose them.
    if ((status.st_uid != getuid() && status.st_uid != 0) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        wipeSecret(&text);
        refuse(path + " can be written by others; refusing it.\n");
    }
    settings->servers.path = path;
    readLines(path, text, (status.st_mode & (S_IRGRP | S_IROTH)) != 0, &settings->servers);
    wipeSecret(&text);
}

void chooseServer(Settings *settings) {
    ServersFile *file = &settings->servers;
    int chosen = -1;
    for (size_t i = 0; i < file->hosts.size() && chosen < 0; i++)
        if (file->hosts[i] == settings->server)
            chosen = int(i);
    for (ServerLine &line : file->lines) {
        if (line.block >= 0 && line.block != chosen)
            continue;
        if (line.option == nullptr)
            settings->server = line.value;
        else if (settings->given.count(settingOf(line.option)) == 0)
            line.option->apply(settings, line.option, line.option->takesValue ? &line.value[0] : nullptr);
    }
    for (ServerLine &line : file->lines)
        wipeSecret(&line.value);
    finishSettings(settings);
    if (settings->passwordFile.empty())
        return;
    std::string error;
    if (!readPasswordFile(settings->passwordFile.c_str(), &settings->password, &error))
        refuse(error);
    settings->passwordRead = true;
}

int readPasswordFile(const char *path, std::string *password, std::string *error) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("Could not read ") + path + ": " + strerror(errno) + ".\n";
        return 0;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        *error = std::string("Could not read ") + path + ": " + strerror(errno) + ".\n";
        close(fd);
        return 0;
    }
    // Anyone who can read the file has the password: its permissions are all that keep it.
    if (status.st_uid != getuid() || (status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        *error = std::string(path) + " can be read by others; refusing it.\n";
        close(fd);
        return 0;
    }
    uint8_t stored[kPasswordFileSize];
    size_t have = 0;
    while (have < sizeof stored) {
        ssize_t got = read(fd, stored + have, sizeof stored - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = std::string("Could not read ") + path + ": " + strerror(errno) + ".\n";
            break;
        }
        if (got == 0) {
            *error = std::string(path) + " is not a vncpasswd file: it holds fewer than 8 bytes.\n";
            break;
        }
        have += size_t(got);
    }
    close(fd);
    if (have == sizeof stored) {
        char plain[kPasswordFileSize + 1];
        vncPasswordFromFile(stored, plain);
        *password = plain;
        explicit_bzero(plain, sizeof plain);
    }
    explicit_bzero(stored, sizeof stored);
    return have == sizeof stored;
}
