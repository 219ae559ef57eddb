// The install guard for the C++ fixtures: every program a fixture starts (a server, Xvfb, an
// X client, xwd, convert, ...) is looked up here when it is started, so that a program a fresh
// machine would lack fails the test that starts it, naming the program, its package and the
// package lists. The rules are scripts/lib.sh's (`need`); with CI set this asks
// scripts/find-program, which keeps the verdicts for the whole run.
#pragma once

#include <string>

// Where the program name is run from: 1 with *path set, or 0 with *problem saying why not.
// Without the environment variable CI (or with it empty) the program is found on PATH. With
// CI set it must come from /usr/bin, /usr/sbin, /bin or /sbin, from a package that
// scripts/packages.txt or scripts/packages-target.txt lists, that one listed there depends
// on, or that every Debian system has. Each answer is kept for the process, keyed by the
// environment it depends on (CI, PATH, FERNVIEW_PACKAGE_LISTS, FERNVIEW_PROGRAM_DIRS).
// Any thread may call it.
int findProgram(const std::string &name, std::string *path, std::string *problem);

// For fixtures: the path of name, or "" after failing the running test with the problem
// (the test goes on, and whatever it wanted the program for fails as well).
std::string programPath(const std::string &name);
