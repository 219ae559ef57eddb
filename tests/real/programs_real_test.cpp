// The install guard against this machine's own package database: with CI set, a program
// passes only when a package of the lists (or one they depend on, or one every Debian system
// has) installs it in the package manager's folders; without CI it is found on PATH. The
// C++ fixtures' findProgram and the shell's `need` are checked alike.
#include "programs.h"
#include "real_server.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Sets environment variables for one test and puts the old values back at its end.
class Environment {
  public:
    void set(const std::string &name, const std::string &value) {
        if (saved_.count(name) == 0) {
            const char *old = getenv(name.c_str());
            saved_[name] =
                old != nullptr ? std::make_pair(true, std::string(old)) : std::make_pair(false, "");
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~Environment() {
        for (const auto &[name, old] : saved_)
            old.first ? setenv(name.c_str(), old.second.c_str(), 1) : unsetenv(name.c_str());
    }

  private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// A package list of the given packages, a folder with a program no package owns, and a
// folder with a stand-in for xterm, in a scratch folder of the test's own, which holds the
// guard's cache as well.
struct Scene {
    TempDir dir;
    std::string cache() const { return dir.path + "/cache"; }
    std::string list(const std::string &name, const std::string &packages) {
        std::string path = dir.path + "/" + name + ".txt";
        writeFile(path, "# packages of a test\n" + packages + "\n");
        return path;
    }
    std::string looseFolder() {
        std::string folder = dir.path + "/loose";
        mkdir(folder.c_str(), 0755);
        writeFile(folder + "/fernview-loose-tool", "#!/bin/sh\necho loose\n", 0755);
        return folder;
    }
    std::string standInFolder() {
        std::string folder = dir.path + "/stand-in";
        mkdir(folder.c_str(), 0755);
        writeFile(folder + "/xterm", "#!/bin/sh\necho stand-in\n", 0755);
        return folder;
    }
};

struct Case {
    const char *what;
    const char *program;
    const char *packages;                 // the one list
    bool looseFolderOnly;                 // the guard searches the loose folder instead of the four
    bool passes;                          // the program passes
    const char *path;                     // where it is run from, when it passes
    std::vector<const char *> mentioned;  // what the reason names, when it does not (and the list)
};

// Known answers of Debian 12: xterm's own package is xterm; Xvfb's is xvfb, which xterm does
// not depend on; convert is an alternative (/etc/alternatives/convert) that leads to
// ImageMagick 6's convert-im6.q16; sh is dash's, an Essential package.
const Case kCases[] = {
    {"a program of a listed package", "xterm", "xterm", false, true, "/usr/bin/xterm", {}},
    {"a program of an Essential package", "sh", "xterm", false, true, "/usr/bin/sh", {}},
    {"a program of an unlisted package",
     "Xvfb",
     "xterm",
     false,
     false,
     nullptr,
     {"Xvfb (/usr/bin/Xvfb)", "the package xvfb", "add it to scripts/packages.txt"}},
    {"an alternative whose package is a dependency of a listed one",
     "convert",
     "imagemagick",
     false,
     true,
     "/usr/bin/convert",
     {}},
    {"an alternative whose package is not listed",
     "convert",
     "xterm",
     false,
     false,
     nullptr,
     {"convert (/usr/bin/convert-im6.q16)", "the package imagemagick-6.q16"}},
    {"a program no package owns",
     "fernview-loose-tool",
     "xterm",
     true,
     false,
     nullptr,
     {"fernview-loose-tool", "belongs to no package"}},
    {"a program that is not installed",
     "fernview-no-such-program",
     "xterm",
     false,
     false,
     nullptr,
     {"fernview-no-such-program is not in /usr/bin, /usr/sbin, /bin or /sbin"}},
};

TEST(InstallGuard, WithCiAProgramPassesOnlyFromAPackageAFreshMachineHas) {
    Scene scene;
    std::string looseFolder = scene.looseFolder();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Environment environment;
        environment.set("CI", "true");
        environment.set("FERNVIEW_PROGRAM_CACHE", scene.cache());
        std::string list = scene.list(c.program + std::string("-") + c.packages, c.packages);
        environment.set("FERNVIEW_PACKAGE_LISTS", list);
        if (c.looseFolderOnly)
            environment.set("FERNVIEW_PROGRAM_DIRS", looseFolder);
        std::string path, problem;
        int found = findProgram(c.program, &path, &problem);
        EXPECT_EQ(found, c.passes ? 1 : 0) << problem;
        if (c.passes) {
            EXPECT_EQ(path, c.path);
            continue;
        }
        for (const char *words : c.mentioned)
            EXPECT_NE(problem.find(words), std::string::npos) << "no \"" << words << "\" in: " << problem;
        if (!c.looseFolderOnly) {
            EXPECT_NE(problem.find(list), std::string::npos) << "the list is not named in: " << problem;
        }
    }
}

// A stand-in earlier on PATH is what runs without CI, and what never runs with it.
TEST(InstallGuard, PathDecidesWithoutCiAndThePackageFoldersWithIt) {
    Scene scene;
    std::string standIns = scene.standInFolder();
    Environment environment;
    environment.set("FERNVIEW_PROGRAM_CACHE", scene.cache());
    environment.set("PATH", standIns + ":" + getenv("PATH"));
    environment.set("FERNVIEW_PACKAGE_LISTS", scene.list("xterm", "xterm"));
    for (const char *ci : {"", "true"}) {
        SCOPED_TRACE(std::string("CI=") + ci);
        environment.set("CI", ci);
        std::string path, problem;
        ASSERT_EQ(findProgram("xterm", &path, &problem), 1) << problem;
        EXPECT_EQ(path, *ci ? "/usr/bin/xterm" : standIns + "/xterm");
    }
    environment.set("CI", "");
    std::string path, problem;
    EXPECT_EQ(findProgram("fernview-no-such-program", &path, &problem), 0);
    EXPECT_NE(problem.find("fernview-no-such-program is not installed"), std::string::npos) << problem;
}

// The fixtures start every program through the guard: one that fails it fails the test,
// naming its package, and does not run.
TEST(InstallGuard, AFixtureDoesNotStartAProgramThatFailsTheGuard) {
    Scene scene;
    Environment environment;
    environment.set("CI", "true");
    environment.set("FERNVIEW_PROGRAM_CACHE", scene.cache());
    environment.set("FERNVIEW_PACKAGE_LISTS", scene.list("xterm", "xterm"));
    static int status = 0;
    EXPECT_NONFATAL_FAILURE(status = runCommand({"Xvfb", "-help"}), "the package xvfb");
    EXPECT_EQ(status, -1);
}

// The shell's `need` makes the script run the program it found: the real xterm with CI set,
// whatever stands in front of it on PATH, and a failing one stops with its reason.
TEST(InstallGuard, NeedMakesTheShellRunTheProgramItFound) {
    Scene scene;
    std::string script = ". '" FERNVIEW_SOURCE_DIR "/scripts/lib.sh' && need xterm && xterm -version";
    std::vector<std::string> environment = {"CI=true", "FERNVIEW_PROGRAM_CACHE=" + scene.cache(),
                                            "PATH=" + scene.standInFolder() + ":" + getenv("PATH"),
                                            "FERNVIEW_PACKAGE_LISTS=" + scene.list("xterm", "xterm")};
    std::string output;
    EXPECT_EQ(runCommand({"/bin/bash", "-c", script}, &output, environment), 0) << output;
    EXPECT_EQ(output.rfind("XTerm(", 0), 0u) << output;

    script = ". '" FERNVIEW_SOURCE_DIR "/scripts/lib.sh' && need xterm Xvfb || echo refused";
    EXPECT_EQ(runCommand({"/bin/bash", "-c", script}, &output, environment), 0) << output;
    EXPECT_NE(output.find("the package xvfb"), std::string::npos) << output;
    EXPECT_NE(output.find("refused"), std::string::npos) << output;
}

}  // namespace
