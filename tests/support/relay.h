// A TCP relay on 127.0.0.1 for tests: it accepts one client, connects it to a target port
// and forwards both ways, keeping a copy of every byte that went each way; and the start of
// a relay's link that the benchmark's delay relay (bench/delay_relay.h) shares.
#pragma once

#include "scripted_server.h"

#include <atomic>
#include <mutex>
#include <thread>

// Waits on listenFd, polling until stop is set, for the one client of a relay, then connects
// it to targetPort on 127.0.0.1. 1 with *client and *target open; 0 with nothing left open
// when stopped first or when the target refuses.
int relayLink(int listenFd, int targetPort, const std::atomic<bool> &stop, int *client, int *target);

class Relay {
  public:
    explicit Relay(int targetPort);
    ~Relay();  // ends the relay, closes its sockets, joins its thread
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    int port() const { return port_; }
    Bytes fromClient() const;                   // what the client sent, as it went
    Bytes fromServer() const;                   // what the target sent
    bool done() const { return done_.load(); }  // both sides have closed

  private:
    void run();

    int listenFd_ = -1;
    int port_ = 0;
    int targetPort_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;  // guards the copies
    Bytes fromClient_;
    Bytes fromServer_;
};
