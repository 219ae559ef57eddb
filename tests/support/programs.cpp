// The install guard's C++ side: PATH without CI, scripts/find-program with it.
#include "programs.h"

#include "real_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// Looks up the program a fixture wants and remembers each answer, a path or a problem text, in a
// map shared by the whole process. The key joins the name with the environment variables the
// lookup depends on, so a test that changes PATH or CI gets a fresh lookup instead of a stale
// answer. An unset variable counts the same as an empty one.
std::string environmentValue(const char *name) {
    const char *value = getenv(name);
    return value != nullptr ? value : "";
}

// The first executable file called name in a folder of PATH, as execvp would run it.
std::string onPath(const std::string &name) {
    std::istringstream folders(environmentValue("PATH"));
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH means the current folder: "/bin::/usr/bin" tries ./name second.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        // Execute permission on a folder means it may be searched, so access alone would accept a
        // folder called name.
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return candidate;
    }
    return "";
}

struct Answer {
    int found;
    std::string text;  // the path, or the problem
};

}  // namespace

int findProgram(const std::string &name, std::string *path, std::string *problem) {
    static std::mutex mutex;
    static std::map<std::string, Answer> answers;
    std::string ci = environmentValue("CI");
    std::string key = name + '\n' + ci + '\n' + environmentValue("PATH") + '\n' +
                      environmentValue("FERNVIEW_PACKAGE_LISTS") + '\n' +
                      environmentValue("FERNVIEW_PROGRAM_DIRS");
    // Held through the lookup itself, so threads that ask for the same program at once run the
    // script a single time; the others wait for its answer.
    std::lock_guard<std::mutex> lock(mutex);
    auto known = answers.find(key);
    if (known == answers.end()) {
        Answer answer;
        if (ci.empty()) {
            answer.text = onPath(name);
            answer.found = !answer.text.empty();
            if (!answer.found)
                answer.text = name +
                              " is not installed (it is not on PATH); scripts/install-deps installs the "
                              "packages of scripts/packages.txt";
        } else {
            // bash is given with its folder so that spawn does not look it up through programPath,
            // which would come back here and lock the mutex this thread already holds.
            int status = runCommand({"/bin/bash", FERNVIEW_SOURCE_DIR "/scripts/find-program", name},
                                    &answer.text, {}, 120000);
            while (!answer.text.empty() && answer.text.back() == '\n')
                answer.text.pop_back();
            answer.found = status == 0;
            // The path is the last line: whatever the shell said before it is no part of it.
            if (answer.found && answer.text.rfind('\n') != std::string::npos)
                answer.text = answer.text.substr(answer.text.rfind('\n') + 1);
            // A time-out leaves the text empty, since runCommand fills it only for a child that
            // ended in time.
            if (!answer.found && answer.text.empty())
                answer.text =
                    "scripts/find-program " + name + " failed (status " + std::to_string(status) + ")";
        }
        known = answers.emplace(key, answer).first;
    }
    if (known->second.found)
        *path = known->second.text;
    else
        *problem = known->second.text;
    return known->second.found;
}

std::string programPath(const std::string &name) {
    std::string path, problem;
    if (findProgram(name, &path, &problem))
        return path;
    ADD_FAILURE() << problem;
    return "";
}
