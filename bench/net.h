// Exact reads, whole sends and process figures shared by the benchmark's server and
// clients; their loopback listener and connection are the test support's (loopback.h).
#pragma once

#include "loopback.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Splits "HOST:PORT"; 1 on success.
int benchSplitHostPort(const char *text, std::string &host, int &port);

// Reads exactly count bytes unless the peer closes or timeoutMs passes without data;
// returns the number read (negative on error). *calls, when given, counts the recvs.
long benchReadExact(int fd, void *buffer, size_t count, int timeoutMs, uint64_t *calls = nullptr);
// Sends all bytes; 1 on success.
int benchSendAll(int fd, const void *data, size_t count);

double benchWallSeconds();  // a monotonic clock
double benchCpuSeconds();   // user + system time of this process
long benchPeakRssKib();     // peak resident set of this process
