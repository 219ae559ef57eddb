// Loopback sockets and process figures shared by the benchmark's server and clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A listening TCP socket on 127.0.0.1; port 0 picks a free one. Returns the socket or -1;
// *boundPort receives the port.
int benchListen(int port, int *boundPort);
// A TCP connection to host:port (a dotted quad); -1 on failure.
int benchConnect(const char *host, int port);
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
