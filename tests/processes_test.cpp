// The fixtures' processes end with them: a child's destructor ends what the child left in
// its process group, a command's run does not wait on what it left holding its output, a
// test program that dies without its destructors takes its children along, and the tests'
// main finds a child that outlives its test. And what they start runs in the test's own XDG
// folders, away from the developer's files.
#include "real_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A process's state as its stat line has it ('Z': ended, not yet waited for); '\0' for none.
char stateOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
}

// Whether a process has gone: no entry, or only its zombie, which is reaped when it is this
// program's child (the tests' main takes orphans as their subreaper).
bool gone(pid_t pid) {
    if (waitpid(pid, nullptr, WNOHANG) == pid)
        return true;
    char state = stateOf(pid);
    return state == '\0' || state == 'Z';
}

pid_t readPid(const std::string &path) {
    pid_t pid = -1;
    waitFor([&] { return bool(std::ifstream(path) >> pid); });
    return pid;
}

}  // namespace

// A program that starts another in its own process group and is then stopped (a viewer and
// its ssh): the other one ends with it, and stop() says it had to end it.
TEST(Processes, AChildsStopEndsWhatItLeftInItsGroup) {
    TempDir dir;
    const std::string file = dir.path + "/pid";
    pid_t left = -1;
    {
        ChildProcess child({"sh", "-c", "sleep 30 & echo $! > '" + file + "'; exec sleep 31"});
        ASSERT_GT(child.pid, 0);
        left = readPid(file);
        ASSERT_GT(left, 0);
        child.stop();
        EXPECT_EQ(child.leftRunning, 1);
    }
    EXPECT_TRUE(waitFor([&] { return gone(left); })) << "pid " << left << " still runs";
}

// A command that leaves a program running which holds its output: the run ends once the
// command has, with all it wrote, and the program it left ends too.
TEST(Processes, ACommandsRunDoesNotWaitForWhatItLeftBehind) {
    TempDir dir;
    const std::string file = dir.path + "/pid";
    std::string out;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runCommand({"sh", "-c", "sleep 30 & echo $! > '" + file + "'; echo done"}, &out, {}, 20000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(out, "done\n");
    pid_t left = readPid(file);
    EXPECT_TRUE(waitFor([&] { return gone(left); })) << "pid " << left << " still runs";
}

// A test program that ends without running its destructors (killed, crashed) takes its
// children along: here a copy of this one that starts a child and leaves once it runs.
TEST(Processes, ATestProgramThatDiesTakesItsChildrenAlong) {
    TempDir dir;
    const std::string file = dir.path + "/runs";
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    pid_t program = fork();
    if (program == 0) {
        auto *child = new ChildProcess({"sh", "-c", "touch '" + file + "'; exec sleep 30"});
        waitFor([&] { return access(file.c_str(), F_OK) == 0; });
        ssize_t ignored = write(pipes[1], &child->pid, sizeof child->pid);
        (void)ignored;
        _exit(0);
    }
    close(pipes[1]);
    pid_t child = -1;
    EXPECT_EQ(read(pipes[0], &child, sizeof child), ssize_t(sizeof child));
    close(pipes[0]);
    waitpid(program, nullptr, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(waitFor([&] { return gone(child); }, 5000)) << "pid " << child << " still runs";
}

// The check of the tests' main: a child that a test leaves running is named and ended; one
// that has ended is only waited for.
TEST(Processes, ChildrenThatOutliveTheirTestAreNamedAndEnded) {
    const std::vector<pid_t> before = childrenOf(getpid());
    auto *ended = new ChildProcess({"true"});
    ASSERT_TRUE(waitFor([&] { return stateOf(ended->pid) == 'Z'; }));
    auto *running = new ChildProcess({"sleep", "30"});
    const pid_t pid = running->pid;
    ASSERT_GT(pid, 0);
    std::string left = endChildrenSince(before, 200);
    EXPECT_EQ(left, std::to_string(pid) + " sleep 30\n");
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(childrenOf(getpid()), before) << "the ended one was waited for";
    // Their owners were left behind on purpose; they find nothing left to end.
    running->pid = ended->pid = -1;
    delete running;
    delete ended;
}

// A fernview that a fixture starts reads no servers file of the developer's, neither
// $XDG_CONFIG_HOME's nor ~/.config's (here files whose bad line would end every run), and
// keeps its known-hosts file in the test's own folder, unless the test names its own.
TEST(Processes, AStartedFernviewReadsNoFileOfTheDevelopers) {
    TempDir developer;
    const std::string config = developer.path + "/config", home = developer.path + "/home";
    for (const std::string &folder :
         {config, config + "/fernview", home, home + "/.config", home + "/.config/fernview"})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    for (const std::string &file : {config + "/fernview/servers", home + "/.config/fernview/servers"}) {
        std::ofstream(file) << "developers-own-line\n";
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    const std::vector<std::string> run = {FERNVIEW_BINARY, "-password", "x", "-port", "1", "127.0.0.1"};
    const std::string refusal = "line 1: unknown keyword developers-own-line.";
    const char *oldConfig = getenv("XDG_CONFIG_HOME"), *oldHome = getenv("HOME");
    const std::string savedConfig = oldConfig != nullptr ? oldConfig : "",
                      savedHome = oldHome != nullptr ? oldHome : "";
    std::string out;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(runCommand(run, &out), 1);
    EXPECT_EQ(out.find(refusal), std::string::npos) << out;
    EXPECT_NE(out.find("No connection to 127.0.0.1:1\n"), std::string::npos) << out;
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(runCommand(run, &out), 1);
    EXPECT_EQ(out.find(refusal), std::string::npos) << out;
    // A test that means the developer's file names it itself.
    EXPECT_EQ(runCommand(run, &out, {"XDG_CONFIG_HOME=" + config}), 1);
    EXPECT_NE(out.find(config + "/fernview/servers, " + refusal), std::string::npos) << out;
    oldConfig != nullptr ? setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    oldHome != nullptr ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");

    const std::vector<std::string> environment = isolatedEnvironment();
    ASSERT_EQ(environment.size(), 2u);
    const std::string folder = "/Processes.AStartedFernviewReadsNoFileOfTheDevelopers/";
    EXPECT_NE(environment[0].find(folder + "config"), std::string::npos) << environment[0];
    EXPECT_EQ(environment[0].rfind("XDG_CONFIG_HOME=/", 0), 0u) << environment[0];
    EXPECT_NE(environment[1].find(folder + "state"), std::string::npos) << environment[1];
    EXPECT_EQ(environment[1].rfind("XDG_STATE_HOME=/", 0), 0u) << environment[1];
}
