// -reconnect: when the link is lost, sessions with the run's settings are opened on a thread
// of their own until one is open or a refusal stops the tries; the gaps between the tries,
// the rules that stop them, and what the banner says meanwhile.
#pragma once

#include "banner.h"
#include "via.h"
#include "vnc.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The times of the tries, in milliseconds.
constexpr int kRetryGapCount = 6;
struct RetryRules {
    uint32_t gaps[kRetryGapCount];  // between a failed try and the next, in turn; the last repeats
    uint32_t reasonGap;             // after a server that refused the connection and said why
    uint32_t window;                // a protocol error within it of the one before stops the tries,
                                    // and a link that was up for less goes on with the gaps
};
// The run's: 1, 2, 4, 8, 16 s and then 30 s; 30 s after a server's reason; 60 s.
extern const RetryRules kRetryRules;

// Where the tries stand, from outage to outage.
struct RetryState {
    int nextGap;          // index in gaps of the gap after the next failed try
    bool protocolError;   // a protocol error has been met
    uint64_t protocolAt;  // when the last one was
    uint64_t upAt;        // when the link in use came up
};

// What comes after a lost link or a failed try: a try after gap milliseconds, or none.
struct RetryStep {
    uint32_t gap;      // until the next try
    const char *stop;  // null: there is a next try; otherwise why the tries stop, for the banner
};

// Times are milliseconds of a monotonic clock (nowMs).
uint64_t nowMs();

// The link in use came up at now: the first open, or a reconnect.
void retryLinkUp(RetryState *state, uint64_t now);
// The link was lost at now, at a message the library could not handle when protocolError.
// A link that was up for the rules' window starts the gaps afresh with a try at once; one
// lost sooner goes on with them where they were, so that a server that takes each
// connection and drops it is not tried in a loop. A second protocol error within the window
// stops the tries.
RetryStep retryAfterLoss(RetryState *state, const RetryRules *rules, bool protocolError, uint64_t now);
// A try failed at now, as failure says: a refused password, certificate or security stops the
// tries; a server's reason waits reasonGap; a second protocol error within the window stops;
// anything else waits the next gap.
RetryStep retryAfterFailure(RetryState *state, const RetryRules *rules, VncFailure failure, uint64_t now);

// A session record for the loop and the tries: blank, on the heap; null when memory runs out.
VncSession *newSession();
// Closes a session of newSession and frees its record; null is accepted.
void releaseSession(VncSession *session);

// The tries of the run. The loop starts them at a lost link and polls them once a pass; the
// one lock guards the hand-over and the banner's text, and is never held across an open.
struct Reconnect {
    VncConnectSettings settings{};      // every try's; its texts outlive the run's tries
    const char *runSecurity = nullptr;  // the run's -security list; null: the default order
    char security[256] = "";            // the tries' list: the session's type, or a stronger one
    RetryRules rules{};                 // kRetryRules, or faster ones for a test
    RetryState retry{};                 // the loop's between outages, the thread's while it runs
    SDL_Thread *thread = nullptr;       // the tries of one outage; null when none runs; main thread
    uint32_t firstGap = 0;              // the wait before an outage's first try; set before the thread starts
    SDL_mutex *lock = nullptr;          // guards what follows; made by prepareReconnect
    SDL_cond *wake = nullptr;           // ends a gap's wait at a quit; made by prepareReconnect
    bool quit = false;                  // the loop has ended: no more tries
    VncSession *opening = nullptr;      // the session a try opens now, for vncAbortOpen
    VncSession *opened = nullptr;       // a session that is open and waits for the loop
    bool stopped = false;               // the tries of this outage have stopped
    int tries = 0;                      // tries of this outage so far
    char reason[256] = "";              // the server's reason of the last failed try; empty: none
    char status[kBannerTextSize] = "";  // what the banner says

    // Set before the first outage; the lock does not guard them.
    Tunnel *tunnel = nullptr;  // -via's, started anew by a try that finds its command ended; null: none
    std::string where;         // the server as "Reconnected to" names it: HOST:PORT of the settings,
                               // unless the caller says otherwise
};

// Readies the tries: settings copied (and where named after them), the rules, the first link
// up now, the lock; and the allocator, so that the memory of each session released goes back
// to the system. A try takes only the security type of session, the one in use (or one that
// checks a certificate, when that one does not), so that whoever answers it cannot take the
// session to less; a server that offers less stops the tries with "security refused".
// session null: the types of settings.
void prepareReconnect(Reconnect *reconnect, const VncConnectSettings *settings, const RetryRules *rules,
                      const VncSession *session);

// The link in use was lost (at a message it could not handle when protocolError): the tries
// of this outage start on their thread, unless the rules stop them at once. Main thread.
void startReconnect(Reconnect *reconnect, bool protocolError);

// The banner's text into banner (size bytes); a session that a try opened, or null. The loop
// owns the session it takes and releases the one it replaces; the next tries take its
// security type. Main thread.
VncSession *takeReconnected(Reconnect *reconnect, char *banner, size_t size);

// Ends the tries at once: an open in progress is aborted (its socket shut down, which wakes a
// connect or a TLS handshake), a wait for a tunnel's forward or a gap is woken, the thread
// joined, and a session that the loop did not take is released with the lock. Main thread.
void stopReconnect(Reconnect *reconnect);
