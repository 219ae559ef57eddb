// A delay relay for the latency bench: a TCP relay on 127.0.0.1 that holds every byte for a
// one-way delay in each direction and may cap each direction's byte rate, like a WiFi link
// with that round trip and that bandwidth. One client, one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

class DelayRelay {
  public:
    // Forwards the one client that connects to the relay's port to targetPort on 127.0.0.1.
    // delayMs: each direction's delay (half the round trip); bytesPerSecond 0: no cap.
    DelayRelay(int targetPort, int delayMs, size_t bytesPerSecond);
    ~DelayRelay();  // ends the relay, closes its sockets, joins its thread
    DelayRelay(const DelayRelay &) = delete;
    DelayRelay &operator=(const DelayRelay &) = delete;

    int port() const { return port_; }  // 0 when no listener could be made

  private:
    void run();

    int listenFd_ = -1;
    int port_ = 0;
    int targetPort_;
    int delayMs_;
    size_t bytesPerSecond_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
