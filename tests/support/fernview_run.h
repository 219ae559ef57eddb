// The fernview program run as a child with its own standard input, output and error pipes,
// for tests that observe it from outside.
#pragma once

#include "emulator.h"
#include "real_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// What a run of the program left.
struct Outcome {
    int status = -1;  // exit status; -1 when killed or timed out
    std::string out;  // standard output
    std::string err;  // standard error
    // Standard error after the banner line and its empty line.
    std::string errAfterBanner() const {
        size_t end = err.find("\n\n");
        return end == std::string::npos ? err : err.substr(end + 2);
    }
};

// Runs fernview with args; standard input is stdinFd when given, otherwise a pipe that
// carries stdinText and then end of input. Each time output arrives, watch(pid, stdout)
// may end the run early by returning true; the child is then killed and the status is
// -1, as after timeoutMs. It runs in the test's own XDG folders (isolatedEnvironment).
// timeoutMs only ends a run that is stuck: under an emulator, where fernview starts and does
// its TLS many times slower on a busy machine, it is four times as long.
template <typename Watch>
Outcome runFernview(const std::vector<std::string> &args, const std::string &stdinText, int timeoutMs,
                    Watch watch, int stdinFd = -1) {
    if (testEmulator() != nullptr)
        timeoutMs *= 4;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return Outcome{};
    std::vector<std::string> argv = {FERNVIEW_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargs;
    for (std::string &a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> environment = isolatedEnvironment();
    pid_t pid = fork();
    if (pid == 0) {
        for (std::string &entry : environment)
            putenv(entry.data());
        dup2(stdinFd >= 0 ? stdinFd : in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!stdinText.empty()) {
        ssize_t ignored = write(in[1], stdinText.data(), stdinText.size());
        (void)ignored;
    }
    close(in[1]);

    Outcome run;
    bool stopped = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || poll(fds, 2, left) <= 0) {
            stopped = true;
            break;
        }
        for (pollfd &entry : fds) {
            if (entry.fd < 0 || entry.revents == 0)
                continue;
            char buffer[4096];
            ssize_t got = read(entry.fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(entry.fd);
                entry.fd = -1;
                open--;
                continue;
            }
            (entry.fd == out[0] ? run.out : run.err).append(buffer, size_t(got));
        }
        if (watch(pid, run.out)) {
            stopped = true;
            break;
        }
    }
    if (stopped)
        kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    for (pollfd &entry : fds)
        if (entry.fd >= 0)
            close(entry.fd);
    run.status = !stopped && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// The run with a time limit of 10 s, to its end.
inline Outcome runFernview(const std::vector<std::string> &args, const std::string &stdinText = "") {
    return runFernview(args, stdinText, 10000, [](pid_t, const std::string &) { return false; });
}
