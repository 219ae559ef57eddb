// The decode pool: rectangles of a pooled encoding (Tight), read off the wire whole by the
// receiving thread, wait in a ring in wire order; worker threads (up to kVncMostThreads)
// and the receiving thread itself decode them on a few target surfaces, and whoever
// finishes the job at the head of the order commits it and those that wait after it.
//
// The pool's rules.
//
// Places. A job's place in wire order is its ticket; ring[ticket % kRingSize] holds it
// while it is in flight, and the places in flight are the window
//
//     nextCommit <= ticket < nextTicket <= nextCommit + kRingSize
//
// States. A place goes round these states, each change under the pool's lock:
//
//     free --queued by the read step (receiving thread)--> queued
//          --taken by a lane with a free target (take)--> decoding
//          --its decode done, without the lock (runJob)--> decoded
//          --its turn, ticket == nextCommit (commitInOrder)--> free: committed, or dropped
//
// A job is dropped at its turn once a job before it has failed: failed then holds, and
// every job after the failed one is dropped, until vncPoolFinish has logged the first
// failure in wire order. The places outside the window are free. A decoding or decoded job
// holds one target, which no other job holds; queued counts the queued places.
//
// Locks. The pool's lock guards the states, the targets' use, the order and the counters
// and wake-ups that say so; it is never held together with the session mutex (a commit
// lets it go first and takes the mutex), nor across a socket read or a decode. What a place
// holds beside its state (the job's data and parse, its target's pixels, its failure line)
// belongs to the thread that the state gives it: the receiving thread while the place is
// free (its read step fills it), the decoding thread while it decodes, the committing
// thread at its turn; the change of state under the lock hands it over.
//
// The log hold. The receiving thread's own lines are held in held from the pool's first job
// on (holding) until vncPoolFinish lets them go: those two places alone arm and release
// it. A decode holds its lines in its job's failure while it runs, and then puts back the
// hold it found, the receiving thread's on lane 0, so nothing else has to arm it again.
//
// In the checking builds (without NDEBUG: the debug and sanitizer trees) checkPool asserts
// these rules after every change of state, and the lock functions who holds the lock.
#include "core/pool.h"
#include "core/queue.h"

#include "core/commit.h"
#include "core/log.h"
#include "core/pixels.h"
#include "encodings/encodings.h"
#include "io/reader.h"
#include "rfbproto.h"

#include <sched.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kLineSize = 512;  // one logged line, as vncLogError cuts it
// Jobs in flight at most, by wire order (more than a server's update of a desktop has
// rectangles, most often); and the bytes their data may hold in all beyond the job being
// read, so that a server far ahead of the decodes costs no more memory.
constexpr int kRingSize = 64;
constexpr size_t kMostQueuedBytes = 4 << 20;
// A job's data buffer above this size is given back before the next job is read into it.
constexpr size_t kMostKeptData = 1 << 20;
// A sleeping worker is woken for each this many pixels of queued work that any thread may
// take (JPEG images); less is decoded by the receiving thread when it would wait. Measured on
// the recorded tight-jpeg session (bench/recorded; 5 CPUs, 4 workers; medians of 9 replays),
// against 0.084 CPU s and 0.091 s a replay when no worker is ever woken: one a 131072 pixels,
// 0.096 CPU s (1.15x) and 0.073 s; one a 163840, 0.094 (1.12x) and 0.077 s; one a 196608,
// 0.091 (1.09x) and 0.080 s. In an earlier set of 7: woken for any queued image (the rule
// before this one) 1.35x the CPU s and 0.057 s, one a 65536 pixels 1.31x and 0.062 s, one a
// 262144 1.04x and 0.084 s. What a wake costs (the wake and the sleep after it, and decoding
// on a core whose cache is cold) grows with every worker woken for less; this line keeps it
// well inside a seventh of the CPU time, with the updates still a seventh sooner.
constexpr uint64_t kPixelsPerWake = 196608;

enum JobState {
    kJobFree,      // not in flight: never used, or committed or dropped; the read step fills it
    kJobQueued,    // read, waiting for a thread and a target
    kJobDecoding,  // a thread decodes it
    kJobDecoded,   // decoded (or failed) on its target, waiting for its turn
};

// One job of the ring: what the read step made, and what its decode did.
struct PoolJob {
    VncJob job;               // the rectangle's data; its buffer is kept from job to job
    int state;                // a JobState; guarded by the pool's lock
    int target;               // the target it is decoded on; guarded by the pool's lock
    int result;               // what its decode returned; guarded by the pool's lock
    int endsUpdate;           // the last of its FramebufferUpdate: its commit tells the viewer; pool's lock
    char failure[kLineSize];  // what its decode logged; the decoding thread's until it is decoded
};

// A surface that jobs are decoded on, from a job's start until its commit. There is one for
// each thread that decodes, so at most one rectangle's pixels per worker (and the receiving
// thread's) are in flight; a thread whose last job waits for its turn takes another free one.
struct Target {
    int inUse;             // a job holds it; guarded by the pool's lock
    VncPixelStore store;   // the memory behind surface; the holding job's thread
    SDL_Surface *surface;  // the surface of the last job that held it; the holding job's thread
};

// A worker thread: lane 1 and on (lane 0 is the receiving thread, which has none of this).
struct Lane {
    VncPool *pool;       // the pool it belongs to
    int index;           // the lane's number, which a decode step is given
    SDL_Thread *thread;  // the worker
    SDL_cond *wake;      // wakes the worker for a job or the stop
    int sleeping;        // the worker waits on wake; guarded by the pool's lock
};

}  // namespace

// The pool's own lock guards the ring's states, the targets' use and the order; it is never
// held together with the session mutex, and no socket read happens under it.
struct VncPool {
    VncSession *session;            // whose rectangles
    SDL_mutex *lock;                // the pool's lock
    SDL_cond *freed;                // wakes the receiving thread: the order moved, or a job may be taken
    int waiting;                    // the receiving thread waits on freed; guarded by lock
    int workers;                    // worker lanes, 0 to kVncMostThreads; fixed once made
    int awake;                      // workers not sleeping; guarded by lock
    Lane lanes[kVncMostLanes];      // [1] to [workers]: the workers
    Target targets[kVncMostLanes];  // [0] to [workers]: one for each thread that decodes
    PoolJob ring[kRingSize];        // the jobs in flight, by ticket modulo kRingSize
    uint64_t nextTicket;  // the next job's place in wire order; written by the receiving thread, under lock
    uint64_t nextCommit;  // the place whose job commits next; guarded by lock
    int queued;           // jobs queued, not taken yet; guarded by lock
    uint64_t freePixels;  // pixels of the queued jobs any thread may take whenever; guarded by lock
    size_t queuedBytes;   // data of the jobs in flight; guarded by lock
    int committing;       // a thread is committing; guarded by lock
    int failed;           // a job failed: those after it are dropped; guarded by lock
    char failure[kLineSize];  // what it logged; guarded by lock
    int stopping;             // the workers are to end; guarded by lock
    unsigned wakeDue;         // threads to wake once the lock is let go (bit 0: the receiving
                              // thread, bit i: worker i); guarded by lock
    int holding;              // the receiving thread's lines are held; receiving thread
    char held[kLineSize];     // the receiving thread's own failure while jobs were in flight
    Uint32 holder;            // the thread that holds lock, in the checking builds; 0: none
};

namespace {

PoolJob &jobAt(VncPool *pool, uint64_t ticket) { return pool->ring[ticket % kRingSize]; }

// Wakes the threads that are due. A thread woken while the lock is held would only wait for
// it, so this comes after the lock is let go, or just before a wait that lets it go.
void wakeDue(VncPool *pool, unsigned due) {
    if (due & 1)
        SDL_CondSignal(pool->freed);
    for (int i = 1; i <= pool->workers; i++)
        if (due >> i & 1)
            SDL_CondSignal(pool->lanes[i].wake);
}

// Who holds the pool's lock, kept and asserted in the checking builds only.
void noteHolder(VncPool *pool, Uint32 holder) {
#ifndef NDEBUG
    assert(holder != 0 ? pool->holder == 0 : pool->holder == SDL_ThreadID());
    pool->holder = holder;
#else
    (void)pool;
    (void)holder;
#endif
}

void lockPool(VncPool *pool) {
    SDL_mutexP(pool->lock);
    noteHolder(pool, SDL_ThreadID());
}

void unlockPool(VncPool *pool) {
    unsigned due = pool->wakeDue;
    pool->wakeDue = 0;
    noteHolder(pool, 0);
    SDL_mutexV(pool->lock);
    wakeDue(pool, due);
}

// Waits on cond, the pool's lock held, once the threads that are due have been woken.
void waitPool(VncPool *pool, SDL_cond *cond) {
    wakeDue(pool, pool->wakeDue);
    pool->wakeDue = 0;
    noteHolder(pool, 0);
    SDL_CondWait(cond, pool->lock);
    noteHolder(pool, SDL_ThreadID());
}

// The rules at the top of this file, asserted in the checking builds: the window, the free
// places outside it, the count of queued places, and one target to each decoding or decoded
// job. The pool's lock is held.
void checkPool(const VncPool *pool) {
#ifndef NDEBUG
    assert(pool->holder == SDL_ThreadID());
    assert(pool->nextCommit <= pool->nextTicket &&
           pool->nextTicket - pool->nextCommit <= uint64_t(kRingSize));
    bool inFlight[kRingSize] = {};
    int queued = 0, holders[kVncMostLanes] = {};
    for (uint64_t t = pool->nextCommit; t < pool->nextTicket; t++) {
        const PoolJob &job = pool->ring[t % kRingSize];
        inFlight[t % kRingSize] = true;
        assert(job.state != kJobFree);
        if (job.state == kJobQueued)
            queued++;
        else
            holders[job.target]++;
    }
    for (int i = 0; i < kRingSize; i++)
        assert(inFlight[i] || pool->ring[i].state == kJobFree);
    assert(queued == pool->queued);
    for (int i = 0; i < kVncMostLanes; i++)
        assert(holders[i] == pool->targets[i].inUse && (i <= pool->workers || holders[i] == 0));
#else
    (void)pool;
#endif
}

// A free target for a thread that decodes on lane: its own, the one it decoded on last and
// whose memory is warm in its cache, when that is free; else the free one whose store holds
// size bytes with the least to spare, else any free one. -1 when all are in use. The pool's
// lock is held.
int freeTarget(const VncPool *pool, int lane, size_t size) {
    if (!pool->targets[lane].inUse)
        return lane;
    int chosen = -1;
    for (int i = 0; i <= pool->workers; i++) {
        const Target &target = pool->targets[i];
        if (target.inUse)
            continue;
        bool fits = target.store.capacity >= size;
        if (chosen < 0 || (fits && (pool->targets[chosen].store.capacity < size ||
                                    target.store.capacity < pool->targets[chosen].store.capacity)))
            chosen = i;
    }
    return chosen;
}

// Wakes sleeping workers while a target is free and the workers awake are fewer than the
// queued work is worth: one for each kPixelsPerWake of the work that any thread may take.
// Less than that is left to the receiving thread, which decodes it when it must wait (for
// the server, the ring or the end of the update) rather than pay for a wake. Jobs of an
// ordered unit wait for one another and do not count. The pool's lock is held.
void wakeWorkers(VncPool *pool) {
    int wanted = int(std::min<uint64_t>(pool->freePixels / kPixelsPerWake, uint64_t(pool->workers)));
    for (int i = 1; i <= pool->workers && pool->awake < wanted; i++) {
        Lane &lane = pool->lanes[i];
        if (lane.sleeping && freeTarget(pool, i, 0) >= 0) {
            lane.sleeping = 0;
            pool->awake++;
            pool->wakeDue |= 1u << i;
        }
    }
}

// The first queued job in wire order that lane may take now, marked taken with a free
// target; null when no target is free or no job may be taken. Jobs of one ordered unit are
// taken one after another: one waits while an earlier job of its unit is queued or being
// decoded. The pool's lock is held.
PoolJob *take(VncPool *pool, int lane) {
    if (pool->queued == 0)
        return nullptr;
    uint64_t blockedUnits = 0;  // bit (unit mod 64) of each unit with a job still to decode
    for (uint64_t t = pool->nextCommit; t < pool->nextTicket; t++) {
        PoolJob &job = jobAt(pool, t);
        int unit = job.job.order;
        uint64_t bit = unit >= 0 ? uint64_t(1) << (unit % 64) : 0;
        if (job.state == kJobQueued && !(blockedUnits & bit)) {
            const SDL_Rect &rect = job.job.rect;
            int target = freeTarget(pool, lane, size_t(rect.w) * rect.h * kBytesPerPixel);
            if (target < 0)
                return nullptr;
            pool->targets[target].inUse = 1;
            job.target = target;
            job.state = kJobDecoding;
            pool->queued--;
            if (unit == kVncOrderFree)
                pool->freePixels -= uint64_t(rect.w) * rect.h;
            checkPool(pool);
            return &job;
        }
        if (job.state != kJobDecoded)
            blockedUnits |= bit;
    }
    return nullptr;
}

// Commits, in wire order, every decoded job from the next place on: whoever finishes the
// job at the head of the order commits it and those after it that wait. After a failure
// the jobs are dropped. The pool's lock is held on entry and on return; the commit itself
// runs without it, under the session mutex.
void commitInOrder(VncPool *pool) {
    if (pool->committing)
        return;  // the thread that commits takes this job too, when its turn comes
    pool->committing = 1;
    uint64_t first = pool->nextCommit;
    while (pool->nextCommit < pool->nextTicket && jobAt(pool, pool->nextCommit).state == kJobDecoded) {
        PoolJob &job = jobAt(pool, pool->nextCommit);
        Target &target = pool->targets[job.target];
        if (!pool->failed && !job.result) {
            pool->failed = 1;
            memcpy(pool->failure, job.failure, kLineSize);
        }
        bool ends = false;
        if (!pool->failed) {
            unlockPool(pool);
            vncCommitRect(pool->session, target.surface, &job.job.rect, job.job.copy);
            lockPool(pool);
            // Read once the lock is back: the mark may have come while the commit ran.
            ends = job.endsUpdate;
        }
        pool->queuedBytes -= job.job.length;
        pool->nextCommit++;
        target.inUse = 0;
        job.state = kJobFree;
        checkPool(pool);
        if (ends) {
            unlockPool(pool);
            vncNotifyViewer(pool->session);
            lockPool(pool);
        }
    }
    pool->committing = 0;
    wakeWorkers(pool);
    // The receiving thread waits for the order to move on, or for a job it could take.
    if (pool->waiting && (pool->nextCommit != first || pool->queued > 0))
        pool->wakeDue |= 1;
}

// A job's decode on its target, with what it logs kept for its turn. After a failure
// before it the job is not decoded, only dropped.
int decodeJob(VncPool *pool, int lane, PoolJob *job, int failed) {
    if (failed)
        return 0;
    job->failure[0] = '\0';
    VncLogHold found = vncHoldLog({job->failure, sizeof job->failure});
    Target &target = pool->targets[job->target];
    const SDL_Rect &rect = job->job.rect;
    int result = 0;
    if (target.surface == nullptr || target.surface->w != rect.w || target.surface->h != rect.h) {
        if (target.surface != nullptr)
            SDL_FreeSurface(target.surface);
        target.surface = vncCreateSurfaceOn(pool->session, &target.store, rect.w, rect.h);
    }
    if (target.surface == nullptr)
        vncLogSessionError(pool->session, "Error creating scratchbuffer.\n");
    else
        result = job->job.encoding->decodeJob(pool->session, &job->job, target.surface, lane);
    vncHoldLog(found);
    return result;
}

// Decodes a job that the lane has taken, then commits what is due. The pool's lock is held
// on entry and on return, but not while the job decodes.
void runJob(VncPool *pool, int lane, PoolJob *job) {
    int failed = pool->failed;
    unlockPool(pool);
    int result = decodeJob(pool, lane, job, failed);
    lockPool(pool);
    assert(job->state == kJobDecoding);
    job->result = result;
    job->state = kJobDecoded;
    checkPool(pool);
    commitInOrder(pool);
}

int workerMain(void *data) {
    auto *lane = static_cast<Lane *>(data);
    VncPool *pool = lane->pool;
    lockPool(pool);
    while (!pool->stopping) {
        PoolJob *job = take(pool, lane->index);
        if (job == nullptr) {
            // Whoever wakes the worker counts it awake again.
            lane->sleeping = 1;
            pool->awake--;
            while (lane->sleeping && !pool->stopping)
                waitPool(pool, lane->wake);
            continue;
        }
        wakeWorkers(pool);
        runJob(pool, lane->index, job);
    }
    unlockPool(pool);
    return 0;
}

// The receiving thread decodes jobs itself until done() holds: when it must wait for the
// ring (or for the last jobs), it takes what no worker has taken rather than sleep. The
// pool's lock is held.
template <typename Done> void helpUntil(VncPool *pool, Done done) {
    while (!done()) {
        if (PoolJob *job = take(pool, 0)) {
            runJob(pool, 0, job);
            continue;
        }
        pool->waiting = 1;
        waitPool(pool, pool->freed);
        pool->waiting = 0;
    }
}

// The session's pool, made with its first pooled rectangle: the workers the session asked
// for, as many of them as could be started. Null when the pool itself cannot be made.
VncPool *sessionPool(VncSession *session) {
    VncInternals *in = session->internals;
    if (in->pool != nullptr)
        return in->pool;
    auto *pool = new (std::nothrow) VncPool();
    if (pool == nullptr)
        return nullptr;
    pool->session = session;
    pool->lock = SDL_CreateMutex();
    pool->freed = SDL_CreateCond();
    if (pool->lock == nullptr || pool->freed == nullptr) {
        vncFreePool(pool);
        return nullptr;
    }
    in->pool = pool;
    // A worker that cannot be made leaves the others: the jobs are decoded all the same.
    lockPool(pool);
    for (int i = 1; i <= in->decodeThreads; i++) {
        Lane &lane = pool->lanes[i];
        lane.pool = pool;
        lane.index = i;
        lane.wake = SDL_CreateCond();
        if (lane.wake != nullptr)
            lane.thread = SDL_CreateThread(workerMain, &lane);
        if (lane.thread == nullptr)
            break;
        pool->workers = i;
        pool->awake++;
    }
    unlockPool(pool);
    return pool;
}

}  // namespace

int vncDefaultThreads() {
    // The affinity mask, in a set large enough for the machine.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 4) {
        cpu_set_t *set = CPU_ALLOC(size_t(cpus));
        if (set == nullptr)
            return 0;
        size_t size = CPU_ALLOC_SIZE(size_t(cpus));
        int counted = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : -1;
        CPU_FREE(set);
        if (counted >= 0)
            return std::clamp(counted - 1, 0, kVncMostThreads);
    }
    return 0;
}

int vncPoolRectangle(VncSession *session, const VncEncoding *encoding, VncReader *reader,
                     const SDL_Rect *rect) {
    VncPool *pool = sessionPool(session);
    if (pool == nullptr) {
        vncLogSessionError(session, "Could not create decode pool.\n");
        return 0;
    }
    // From here until the jobs are finished the receiving thread's own failure waits for
    // those before it: it is logged only if none of them failed.
    if (!pool->holding) {
        pool->held[0] = '\0';
        vncHoldLog({pool->held, sizeof pool->held});
        pool->holding = 1;
    }
    // Without workers a job is decoded as soon as it is read.
    const uint64_t inFlight = pool->workers > 0 ? kRingSize : 1;
    lockPool(pool);
    helpUntil(pool, [pool, inFlight] {
        return pool->failed ||
               (pool->nextTicket - pool->nextCommit < inFlight && pool->queuedBytes <= kMostQueuedBytes);
    });
    int failed = pool->failed;
    unlockPool(pool);
    if (failed)
        return 0;
    // The ring's next place is free: the job kRingSize places before it is committed.
    VncJob &job = jobAt(pool, pool->nextTicket).job;
    if (job.capacity > kMostKeptData) {
        free(job.data);
        job.data = nullptr;
        job.capacity = 0;
    }
    job.encoding = encoding;
    job.rect = *rect;
    job.order = kVncOrderFree;
    job.copy = kVncCopyAsIs;
    job.length = 0;
    if (!encoding->readJob(session, reader, rect, &job))
        return 0;
    lockPool(pool);
    assert(jobAt(pool, pool->nextTicket).state == kJobFree);
    jobAt(pool, pool->nextTicket).state = kJobQueued;
    jobAt(pool, pool->nextTicket).endsUpdate = 0;
    pool->nextTicket++;
    pool->queued++;
    pool->queuedBytes += job.length;
    checkPool(pool);
    // A job that carries no state across rectangles is worth a worker; one that does (a zlib
    // stream's) waits for the one before it anyway, and a cheap one is not worth the hand-
    // over: the receiving thread decodes them here when a target is free (when nothing is in
    // flight before them, most often), and the workers that are awake take what is left.
    if (job.order == kVncOrderFree && pool->workers > 0) {
        pool->freePixels += uint64_t(rect->w) * rect->h;
        wakeWorkers(pool);
    } else if (PoolJob *next = take(pool, 0)) {
        runJob(pool, 0, next);
    }
    failed = pool->failed;
    unlockPool(pool);
    return !failed;
}

void vncPoolLeaveNothing(VncSession *session) {
    VncPool *pool = session->internals->pool;
    if (pool == nullptr)
        return;
    lockPool(pool);
    // What is left is worth a worker's wake, and one is woken for it while the receiving
    // thread goes back to the server; or no worker is awake, and the receiving thread
    // decodes it itself (as it always does without workers).
    wakeWorkers(pool);
    if (pool->awake == 0)
        helpUntil(pool, [pool] { return pool->queued == 0 || pool->failed; });
    unlockPool(pool);
}

void vncPoolEndUpdate(VncSession *session) {
    VncInternals *in = session->internals;
    if (in->notifyEvent == 0 && in->notifyFd <= 0)
        return;
    VncPool *pool = in->pool;
    bool now = true;
    if (pool != nullptr) {
        lockPool(pool);
        // The commits keep wire order, so the update is whole once its last job is committed.
        if (pool->nextCommit < pool->nextTicket) {
            jobAt(pool, pool->nextTicket - 1).endsUpdate = 1;
            now = false;
        }
        unlockPool(pool);
    }
    if (now)
        vncNotifyViewer(session);
}

int vncPoolFailed(VncSession *session) {
    VncPool *pool = session->internals->pool;
    if (pool == nullptr)
        return 0;
    lockPool(pool);
    int failed = pool->failed;
    unlockPool(pool);
    return failed;
}

int vncPoolFinish(VncSession *session) {
    VncPool *pool = session->internals->pool;
    if (pool == nullptr)
        return 1;
    char failure[kLineSize];
    lockPool(pool);
    helpUntil(pool, [pool] { return pool->nextCommit == pool->nextTicket; });
    checkPool(pool);
    int failed = pool->failed;
    memcpy(failure, pool->failure, kLineSize);
    pool->failed = 0;
    unlockPool(pool);
    if (pool->holding) {
        vncHoldLog({nullptr, 0});
        pool->holding = 0;
    }
    // The first failure in wire order: a job's comes before the receiving thread's own.
    const char *line = failed ? failure : pool->held;
    int quiet = !failed && line[0] == '\0';
    if (line[0] != '\0')
        vncLogSessionError(session, "%s", line);
    pool->held[0] = '\0';
    return quiet;
}

void vncFreePool(VncPool *pool) {
    if (pool == nullptr)
        return;
    if (pool->lock != nullptr) {
        lockPool(pool);
        pool->stopping = 1;
        for (Lane &lane : pool->lanes)
            if (lane.wake != nullptr)
                SDL_CondSignal(lane.wake);
        unlockPool(pool);
    }
    for (Lane &lane : pool->lanes) {
        if (lane.thread != nullptr)
            SDL_WaitThread(lane.thread, nullptr);
        if (lane.wake != nullptr)
            SDL_DestroyCond(lane.wake);
    }
    for (Target &target : pool->targets) {
        if (target.surface != nullptr)
            SDL_FreeSurface(target.surface);
        vncFreePixelStore(&target.store);
    }
    for (PoolJob &job : pool->ring)
        free(job.job.data);
    if (pool->freed != nullptr)
        SDL_DestroyCond(pool->freed);
    if (pool->lock != nullptr)
        SDL_DestroyMutex(pool->lock);
    delete pool;
}

uint8_t *vncJobData(VncJob *job, size_t size) {
    if (size > job->capacity) {
        free(job->data);
        job->capacity = 0;
        job->data = static_cast<uint8_t *>(malloc(size));
        if (job->data == nullptr)
            return nullptr;
        job->capacity = size;
    }
    return job->data;
}
