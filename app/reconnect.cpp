// The tries of -reconnect: the rules of their gaps and of their end, the thread that opens
// the sessions, and the hand-over of a new session to the loop.
#include "reconnect.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

const RetryRules kRetryRules = {{1000, 2000, 4000, 8000, 16000, 30000}, 30000, 60000};

// Blocks of this size and larger are mapped on their own once the tries are readied.
constexpr int kMappedBlock = 256 * 1024;

uint64_t nowMs() {
    // A monotonic clock: a device that sets its clock once the network is back must not
    // stretch or cut a gap.
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void retryLinkUp(RetryState *state, uint64_t now) { state->upAt = now; }

static RetryStep nextGap(RetryState *state, const RetryRules *rules) {
    uint32_t gap = rules->gaps[state->nextGap];
    if (state->nextGap < kRetryGapCount - 1)
        state->nextGap++;
    return {gap, nullptr};
}

// 1 when this protocol error comes within the window of the one before; otherwise it is
// remembered.
static bool secondProtocolError(RetryState *state, const RetryRules *rules, uint64_t now) {
    if (state->protocolError && now - state->protocolAt < rules->window)
        return true;
    state->protocolError = true;
    state->protocolAt = now;
    return false;
}

RetryStep retryAfterLoss(RetryState *state, const RetryRules *rules, bool protocolError, uint64_t now) {
    if (protocolError && secondProtocolError(state, rules, now))
        return {0, "protocol error"};
    if (now - state->upAt >= rules->window) {
        state->nextGap = 0;
        return {0, nullptr};
    }
    return nextGap(state, rules);
}

RetryStep retryAfterFailure(RetryState *state, const RetryRules *rules, VncFailure failure, uint64_t now) {
    switch (failure) {
    case kVncFailPassword:
        return {0, "password refused"};
    case kVncFailCertificate:
        return {0, "certificate refused"};
    case kVncFailSecurity:
        return {0, "security refused"};
    case kVncFailServerReason:
        return {rules->reasonGap, nullptr};
    case kVncFailProtocol:
        if (secondProtocolError(state, rules, now))
            return {0, "protocol error"};
        return nextGap(state, rules);
    default:
        return nextGap(state, rules);
    }
}

VncSession *newSession() { return new (std::nothrow) VncSession{}; }

void releaseSession(VncSession *session) {
    if (session == nullptr)
        return;
    vncCloseSession(session);
    delete session;
}

// The tries take session's security type, or a stronger one; without a session (or with one
// that took none), the types of the run.
static void keepSecurityOf(Reconnect *reconnect, const VncSession *session) {
    if (session != nullptr && vncReconnectSecurity(session, reconnect->runSecurity, reconnect->security,
                                                   sizeof reconnect->security))
        reconnect->settings.securityList = reconnect->security;
    else
        reconnect->settings.securityList = reconnect->runSecurity;
}

void prepareReconnect(Reconnect *reconnect, const VncConnectSettings *settings, const RetryRules *rules,
                      const VncSession *session) {
    // Sessions come and go, each with blocks of megabytes (its framebuffer, its scratch
    // store) made on its own threads. The allocator would raise its mmap threshold past them
    // after the first is freed, and then keep them in its heaps, whose free tops stay
    // resident: memory would step up by a framebuffer now and then. A fixed threshold maps
    // each such block on its own and gives it back when the session is released.
    mallopt(M_MMAP_THRESHOLD, kMappedBlock);
    reconnect->settings = *settings;
    reconnect->runSecurity = settings->securityList;
    keepSecurityOf(reconnect, session);
    reconnect->where = std::string(settings->host) + ":" + std::to_string(settings->port);
    reconnect->rules = *rules;
    reconnect->retry = RetryState{};
    retryLinkUp(&reconnect->retry, nowMs());
    // Without them the tries cannot start: startReconnect says so.
    if (reconnect->lock == nullptr)
        reconnect->lock = SDL_CreateMutex();
    if (reconnect->wake == nullptr)
        reconnect->wake = SDL_CreateCond();
}

// "reconnecting... try N", with the server's reason of the last try when it gave one.
// Lock held.
static void showTries(Reconnect *reconnect) {
    if (reconnect->tries == 0)
        snprintf(reconnect->status, sizeof reconnect->status, "reconnecting...");
    else if (reconnect->reason[0] == '\0')
        snprintf(reconnect->status, sizeof reconnect->status, "reconnecting... try %d", reconnect->tries);
    else
        snprintf(reconnect->status, sizeof reconnect->status, "reconnecting... try %d: %.80s",
                 reconnect->tries, reconnect->reason);
}

// Ends the tries with why in the banner. Lock held.
static void stopTries(Reconnect *reconnect, const char *why) {
    reconnect->stopped = true;
    snprintf(reconnect->status, sizeof reconnect->status, "%s", why);
}

// Waits gap milliseconds, or until the quit. SDL's timed wait counts on the wall clock, so the
// gap is measured on the monotonic one and the wait taken up again after a wake that came
// before its end. Lock held.
static void waitGap(Reconnect *reconnect, uint32_t gap) {
    const uint64_t end = nowMs() + gap;
    while (!reconnect->quit) {
        uint64_t now = nowMs();
        if (now >= end)
            break;
        SDL_CondWaitTimeout(reconnect->wake, reconnect->lock, Uint32(end - now));
    }
}

// One try: waits gap (or until the quit), starts the tunnel anew when its command has ended,
// then opens a session. kVncFailNone once the session waits for the loop, kVncFailAborted at
// the quit; otherwise the try's failure, with the server's reason in reason.
static VncFailure tryOnce(Reconnect *reconnect, uint32_t gap, char *reason, size_t size) {
    VncSession *session = newSession();
    SDL_mutexP(reconnect->lock);
    waitGap(reconnect, gap);
    VncFailure before = kVncFailNone;  // why the try ends before its open
    if (reconnect->quit) {
        before = kVncFailAborted;
    } else {
        reconnect->tries++;
        showTries(reconnect);
        if (session == nullptr)
            before = kVncFailLocal;
    }
    SDL_mutexV(reconnect->lock);
    if (before != kVncFailNone) {
        delete session;
        return before;
    }
    // A gateway's ssh that has ended (and with it the link) is started again; one that runs
    // serves on, without another login.
    if (reconnect->tunnel != nullptr && !tunnelRunning(reconnect->tunnel)) {
        if (!startTunnel(reconnect->tunnel)) {
            delete session;
            return reconnect->tunnel->abort ? kVncFailAborted : kVncFailConnection;
        }
        reconnect->settings.port = reconnect->tunnel->localPort;
    }
    SDL_mutexP(reconnect->lock);
    bool quit = reconnect->quit;
    if (!quit)
        reconnect->opening = session;
    SDL_mutexV(reconnect->lock);
    if (quit) {
        delete session;
        return kVncFailAborted;
    }
    int opened = vncOpenSession(session, &reconnect->settings);
    SDL_mutexP(reconnect->lock);
    reconnect->opening = nullptr;
    bool handedOver = opened && !reconnect->quit;
    if (handedOver)
        reconnect->opened = session;
    SDL_mutexV(reconnect->lock);
    if (handedOver)
        return kVncFailNone;
    VncFailure failure = opened ? kVncFailAborted : session->failure;
    snprintf(reason, size, "%s", session->failureReason);
    releaseSession(session);
    return failure;
}

// The thread of one outage's tries: until a session is open, a refusal stops them, or the quit.
static int tryToReconnect(void *data) {
    auto *reconnect = static_cast<Reconnect *>(data);
    uint32_t gap = reconnect->firstGap;
    for (;;) {
        char reason[sizeof reconnect->reason] = "";
        VncFailure failure = tryOnce(reconnect, gap, reason, sizeof reason);
        if (failure == kVncFailNone || failure == kVncFailAborted)
            return 0;
        RetryStep step = retryAfterFailure(&reconnect->retry, &reconnect->rules, failure, nowMs());
        SDL_mutexP(reconnect->lock);
        if (step.stop != nullptr) {
            stopTries(reconnect, step.stop);
        } else {
            snprintf(reconnect->reason, sizeof reconnect->reason, "%s",
                     failure == kVncFailServerReason ? reason : "");
            showTries(reconnect);
        }
        SDL_mutexV(reconnect->lock);
        if (step.stop != nullptr)
            return 0;
        gap = step.gap;
    }
}

void startReconnect(Reconnect *reconnect, bool protocolError) {
    RetryStep step = retryAfterLoss(&reconnect->retry, &reconnect->rules, protocolError, nowMs());
    if (reconnect->lock == nullptr || reconnect->wake == nullptr) {
        fprintf(stderr, "Could not start reconnecting.\n");
        reconnect->stopped = true;
        snprintf(reconnect->status, sizeof reconnect->status, "link lost");
        return;
    }
    SDL_mutexP(reconnect->lock);
    reconnect->tries = 0;
    reconnect->reason[0] = '\0';
    reconnect->stopped = false;
    if (step.stop != nullptr)
        stopTries(reconnect, step.stop);
    else
        showTries(reconnect);
    SDL_mutexV(reconnect->lock);
    if (step.stop != nullptr)
        return;
    reconnect->firstGap = step.gap;
    reconnect->thread = SDL_CreateThread(tryToReconnect, reconnect);
    if (reconnect->thread == nullptr) {
        fprintf(stderr, "Could not start reconnecting.\n");
        SDL_mutexP(reconnect->lock);
        stopTries(reconnect, "link lost");
        SDL_mutexV(reconnect->lock);
    }
}

VncSession *takeReconnected(Reconnect *reconnect, char *banner, size_t size) {
    SDL_mutexP(reconnect->lock);
    snprintf(banner, size, "%s", reconnect->status);
    VncSession *fresh = reconnect->opened;
    reconnect->opened = nullptr;
    bool ended = fresh != nullptr || reconnect->stopped;
    SDL_mutexV(reconnect->lock);
    // The thread has handed over or stopped, and ends at once.
    if (ended && reconnect->thread != nullptr) {
        SDL_WaitThread(reconnect->thread, nullptr);
        reconnect->thread = nullptr;
    }
    // The thread has ended, so the settings are the loop's again.
    if (fresh != nullptr) {
        keepSecurityOf(reconnect, fresh);
        retryLinkUp(&reconnect->retry, nowMs());
    }
    return fresh;
}

void stopReconnect(Reconnect *reconnect) {
    SDL_mutexP(reconnect->lock);
    reconnect->quit = true;
    // The try cannot release the session while the lock is held.
    if (reconnect->opening != nullptr)
        vncAbortOpen(reconnect->opening);
    SDL_mutexV(reconnect->lock);
    if (reconnect->tunnel != nullptr)
        reconnect->tunnel->abort = 1;
    SDL_CondBroadcast(reconnect->wake);
    if (reconnect->thread != nullptr) {
        SDL_WaitThread(reconnect->thread, nullptr);
        reconnect->thread = nullptr;
    }
    releaseSession(reconnect->opened);
    reconnect->opened = nullptr;
    // SDL accepts the null handles of tries never readied.
    SDL_DestroyCond(reconnect->wake);
    reconnect->wake = nullptr;
    SDL_DestroyMutex(reconnect->lock);
    reconnect->lock = nullptr;
}
