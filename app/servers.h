// The servers file, saved servers in the shape of an ssh config (settings for every server,
// then a Host block a server, each line an option's name without its dash and a value), and
// the password file that vncpasswd writes.
#pragma once

#include "options.h"

#include <string>

// $XDG_CONFIG_HOME/fernview/servers, with ~/.config for an unset, empty or relative
// XDG_CONFIG_HOME; empty when there is no home folder either.
std::string defaultServersFile();

// Reads the servers file into settings->servers: -config's ("none": none), else the default
// one when it exists. Every line is checked, every block's, before any prompt: the keyword,
// and the value through its option's apply and check, on settings of its own. A refusal
// writes its text on standard error and ends the process with status 1: the option's own,
// or "Could not read FILE: REASON.\n", "FILE can be written by others; refusing it.\n" (a
// file that another user owns, or that its group or others may write), "FILE can be read by
// others; refusing it.\n" (one that holds a Password and that its group or others may read),
// "FILE, line N: unknown keyword WORD.\n", "FILE, line N: WORD needs a value.\n", "FILE, line
// N: WORD takes no value.\n" or "FILE, line N: Server belongs in a Host block.\n".
void readServers(Settings *settings);

// Applies the file's lines before its first Host, then those of the first block whose Host
// is the server text exactly (its Server becomes the server text), except what the command
// line set; wipes the file's values; then the defaults (finishSettings) and the password of
// the password file, if one is named. A password file that cannot be used ends the process
// with its text and status 1.
void chooseServer(Settings *settings);

// The password of a vncpasswd file: 1 with it in *password; 0 with the text that refuses the
// file in *error: "FILE can be read by others; refusing it.\n" for a file that another user
// owns or that its group or others may read, "Could not read FILE: REASON.\n", or "FILE is
// not a vncpasswd file: it holds fewer than 8 bytes.\n". The file's bytes are wiped.
int readPasswordFile(const char *path, std::string *password, std::string *error);
