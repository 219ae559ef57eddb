// The stream feeder: plays a server's side of a stream into one end of a socket pair from a
// thread of its own, while a reader takes it out of the other end, on the caller's thread
// or another. A stream may be larger than the socket's buffer, may be cut into pieces at
// chosen places, and ends in an orderly close or a reset. The decoder tests' stream session
// and the fuzz targets both feed the library through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class StreamFeeder {
  public:
    StreamFeeder();   // starts the writing thread, with no stream yet
    ~StreamFeeder();  // ends the stream, if any (see end), and the thread
    StreamFeeder(const StreamFeeder &) = delete;
    StreamFeeder &operator=(const StreamFeeder &) = delete;

    // Starts a stream. Its bytes go into serverFd, which the feeder owns from here on and
    // closes at reset() or end(); readerFd is the reader's end, watched for the moment its
    // socket is empty. The last stream must have ended. One feeder may play any number of
    // streams one after the other, so that a run of many costs no thread per stream.
    void begin(int serverFd, int readerFd);

    // The steps of the stream, played in the order they are given.
    //
    // All of data at once. When nothing before it is still to be played, what fits the
    // socket's buffer is written before send returns, and only the rest by the thread.
    void send(const uint8_t *data, size_t size);
    // The same in one send per piece bytes, so that reads find the data arriving.
    void sendInPieces(const uint8_t *data, size_t size, size_t piece);
    // The same in pieces of 1 to maxPiece bytes, their sizes drawn from seed, each written
    // only once the reader has taken the one before out of its socket: the reader's
    // receives see the stream cut at those places, the same places for the same seed.
    void sendInDrawnPieces(const uint8_t *data, size_t size, size_t maxPiece, uint32_t seed);
    // All of data once the reader has taken everything before it out of its socket, so
    // that its next receive starts with data: for a reader on another thread, to cut the
    // stream at a chosen place.
    void sendAfterRead(const uint8_t *data, size_t size);
    void close();  // orderly end: after what came before, the reader reads the end of the stream
    void reset();  // abortive end: after what came before, the reader's next read fails

    // Waits at most timeoutMs until every step given so far has been played; 1 when all were.
    int flush(int timeoutMs = 10000);
    // Ends the stream: the steps not yet played are dropped, the reader's end is shut down
    // (so that a send blocked on its full socket fails out at once) and the server's end is
    // closed. The reader's socket stays open for the caller to close, so no descriptor is
    // reused while the stream ends. Does nothing when no stream has begun.
    void end();

    // How long the feeder waits for the reader to take out what it holds before it writes
    // the next piece anyway.
    static constexpr int kReadWaitMs = 10000;

  private:
    struct Step {
        enum Kind { Data, Close, Reset } kind;
        std::vector<uint8_t> bytes;  // Data: what to write
        size_t piece;                // Data: bytes per send (0: all at once), or the largest when drawn
        uint32_t seed;               // Data: draws the pieces' sizes
        bool drawn;                  // Data: piece sizes drawn from seed
        bool afterRead;              // Data: each piece once the reader's socket is empty
    };
    void add(Step step);
    void serve();
    void play(const Step &step);
    void waitRead();
    bool sendAll(const uint8_t *data, size_t size);

    std::mutex mutex_;                 // guards steps_, busy_, quit_ and the descriptors
    std::condition_variable changed_;  // signals a new step, the end of one, or the quit
    std::deque<Step> steps_;           // the steps not yet played
    bool busy_ = false;                // the thread is playing a step
    bool quit_ = false;                // end the thread
    std::atomic<bool> stop_{false};    // the stream is ending: write no more
    int serverFd_ = -1;                // where the stream is written; -1 without a stream or after a reset
    int readerFd_ = -1;                // the reader's end
    std::thread thread_;               // plays the steps; last, so that it starts after the fields
};
