// TCP on 127.0.0.1 for the tests, the fuzz targets and the benchmarks: the one loopback
// listener they all use, a connection to it, a connected pair made from both, a listener
// whose connects wait, and a port that refuses them.
#pragma once

// A socket listening on 127.0.0.1 at port, or at a free port the kernel picks when port is 0,
// with room for backlog connections that wait to be accepted. SO_REUSEADDR is set, so that a
// port given by number is free again while an earlier connection of it waits in TIME_WAIT.
// Returns the socket, or -1 with nothing left open; *boundPort, when given, gets the port.
int loopbackListen(int port, int backlog, int *boundPort);

// A TCP connection to address:port, address a dotted quad ("127.0.0.1"). Returns the
// socket, or -1 when the address is no dotted quad or nothing accepts there.
int tcpConnect(const char *address, int port);

// A connected TCP pair on 127.0.0.1, made through a listener that is closed again: fds[0]
// the connecting (client's) end, fds[1] the accepted (server's) end. Returns 1, or 0 with
// both set to -1 and nothing left open.
int loopbackPair(int fds[2]);

// A listener on 127.0.0.1 whose queue of connections waiting to be accepted is full, so that
// a connect to its port waits, its handshake unanswered, until it is given up. The destructor
// closes the listener and the connections that fill its queue.
struct FullListener {
    int listener = -1;  // -1 when none could be made
    int port = 0;
    int queued[8];
    FullListener();
    ~FullListener();
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;
};

// A port on 127.0.0.1 that refuses connections for as long as the object lives: a socket is
// bound there and does not listen. Bound without SO_REUSEADDR, it keeps the port its own: a
// port that was only bound and let go is the kernel's to hand out again, and on a busy
// machine another test's listener may get it and take a connection meant to be refused.
struct ClosedPort {
    int fd = -1;   // the bound socket; -1 when none could be made
    int port = 0;  // the port that refuses; 0 when none could be had
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
};
