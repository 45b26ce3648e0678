// The pool that runs pieces (the setting is in thread_setting.cc).
//
// One pool serves the whole process.  It starts no thread until the first
// call with more than one piece while the setting is above 1; then it keeps
// Threads() - 1 workers, and the calling thread works on its own job too.
// A job lives on its caller's stack: a piece counter every participant
// claims from, and a count of the pieces finished.  Several threads (each
// with its own interpreter) may post jobs at the same time; every caller
// claims pieces of its own job, so each job completes even when all workers
// are busy with other jobs.  The pool holds no interpreter and no Tcl
// object, so deleting an interpreter while another thread computes does not
// concern it.
//
// The lock, the condition variables and the job list are plain pthread
// objects with static initialisers and no destructor: a thread that posts a
// job while the process exits still finds them valid (it then runs its
// pieces alone).  The workers are stopped and joined by the destructor of
// a function-local static, which runs when the process exits or the library
// is unloaded.
#include "core/workers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "core/isa.h"

namespace orvex::workers {

namespace {

// True on a worker, and on a caller while it runs pieces: a nested call
// runs inline.
thread_local bool insidePiece = false;

struct Job {
    void (*run)(void *, size_t);
    void *ctx;
    size_t pieces;
    std::atomic<size_t> next{0};  // the next piece to claim
    std::atomic<size_t> done{0};  // pieces run
    std::atomic<int> users{0};    // workers inside the job (changed under poolLock)
    pthread_cond_t finished = PTHREAD_COND_INITIALIZER;
    Job *prev = nullptr, *following = nullptr;  // the list of open jobs, under poolLock

    bool Complete() const {
        return done.load(std::memory_order_acquire) == pieces && users.load(std::memory_order_acquire) == 0;
    }
};

pthread_mutex_t poolLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t workToDo = PTHREAD_COND_INITIALIZER;  // wanted workers wait here
pthread_cond_t parked = PTHREAD_COND_INITIALIZER;    // workers above the setting wait here
Job *openJobs = nullptr;     // jobs that may have pieces left to claim
pthread_t workerIds[kMaxThreads];
int started = 0;             // workers started (ids 0 .. started-1)
int sleepers = 0;            // workers waiting on workToDo
int lastWanted = 0;          // the number of workers wanted at the last post
bool stopping = false;       // set once, at exit or unload
std::atomic<unsigned> posts{0};  // bumped by every post, for spinning workers

// A worker out of work, or a caller waiting for the last pieces of its
// job, keeps looking for a while before it sleeps: the rounds of a kernel
// that posts one job after another, and the next command's work, then
// start without waking a thread (a sleeping thread may take a long time to
// run again, on a virtual machine most of all).  It looks with the pause
// instruction first, then with sched_yield, so that on a machine with
// fewer cores than busy threads a runnable thread still gets the core.
// The time is a clock's, not a count of iterations.
constexpr int64_t kPauseNs = 50 * 1000;        // pause only, at first
constexpr int64_t kLookNs = 3 * 1000 * 1000;   // then yield, up to this

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Looks until ready() holds, for at most kLookNs; returns ready().
template <class Ready>
bool LookFor(Ready &&ready) {
    if (ready()) return true;
    const int64_t start = NowNs();
    for (;;) {
        for (int i = 0; i < 64; i++) {
            if (ready()) return true;
            Pause();
        }
        const int64_t spent = NowNs() - start;
        if (spent >= kLookNs) return ready();
        if (spent >= kPauseNs) sched_yield();
    }
}

// Claims and runs pieces of job until none is left.
void RunClaimed(Job *job) {
    for (;;) {
        size_t p = job->next.fetch_add(1, std::memory_order_relaxed);
        if (p >= job->pieces) return;
        job->run(job->ctx, p);
        job->done.fetch_add(1, std::memory_order_release);
    }
}

// Workers with ids at or above Threads() - 1 park.
bool Wanted(int id) { return id < Threads() - 1; }

Job *OpenJob() {
    for (Job *j = openJobs; j; j = j->following)
        if (j->next.load(std::memory_order_relaxed) < j->pieces) return j;
    return nullptr;
}

void *WorkerMain(void *arg) {
    int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    insidePiece = true;
    pthread_mutex_lock(&poolLock);
    for (;;) {
        if (stopping) break;
        if (!Wanted(id)) {
            pthread_cond_wait(&parked, &poolLock);
            continue;
        }
        Job *job = OpenJob();
        if (!job) {
            // Posts happen under the lock, so nothing is missed between
            // this look and the wait below.
            unsigned seen = posts.load(std::memory_order_relaxed);
            pthread_mutex_unlock(&poolLock);
            bool posted = LookFor([seen] { return posts.load(std::memory_order_relaxed) != seen; });
            pthread_mutex_lock(&poolLock);
            if (posted || stopping || OpenJob()) continue;
            ++sleepers;
            pthread_cond_wait(&workToDo, &poolLock);
            --sleepers;
            continue;
        }
        job->users.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_unlock(&poolLock);
        RunClaimed(job);
        pthread_mutex_lock(&poolLock);
        // The job's caller may return once users reaches 0 and it holds the
        // lock: the job is not touched after the unlock.
        job->users.fetch_sub(1, std::memory_order_release);
        if (job->Complete()) pthread_cond_signal(&job->finished);
    }
    pthread_mutex_unlock(&poolLock);
    return nullptr;
}

// Stops and joins the workers when the process exits or the library is
// unloaded.  A worker finishes the piece it runs; callers finish their own
// jobs.
struct Reaper {
    ~Reaper() {
        pthread_mutex_lock(&poolLock);
        stopping = true;
        int n = started;
        pthread_cond_broadcast(&workToDo);
        pthread_cond_broadcast(&parked);
        pthread_mutex_unlock(&poolLock);
        for (int i = 0; i < n; i++) pthread_join(workerIds[i], nullptr);
    }
};

// Starts workers up to want, under poolLock.  A worker that cannot be
// started leaves the pool smaller; the callers' own work covers the rest.
void StartWorkers(int want) {
    static Reaper reaper;
    (void)reaper;
    if (stopping || started >= want) return;
    // Workers take no signals: they stay with the threads Tcl knows.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    while (started < want) {
        if (pthread_create(&workerIds[started], nullptr, WorkerMain, reinterpret_cast<void *>(intptr_t{started})) != 0)
            break;
        ++started;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void RunPieces(size_t pieces, void (*run)(void *ctx, size_t piece), void *ctx) {
    int threads = Threads();
    if (pieces <= 1 || threads <= 1 || insidePiece) {
        bool outer = insidePiece;
        insidePiece = true;
        for (size_t p = 0; p < pieces; ++p) run(ctx, p);
        insidePiece = outer;
        return;
    }
    // Piece bodies choose their instruction set (core/isa.h) once per
    // process; that choice is made here, before any worker can ask, so the
    // workers only read it.
#ifdef ORVEX_HAVE_AVX2_DISPATCH
    (void)ChosenIsa();
#endif
    Job job;
    job.run = run;
    job.ctx = ctx;
    job.pieces = pieces;
    pthread_mutex_lock(&poolLock);
    StartWorkers(threads - 1);
    job.following = openJobs;
    if (openJobs) openJobs->prev = &job;
    openJobs = &job;
    posts.fetch_add(1, std::memory_order_relaxed);
    if (threads - 1 > lastWanted) pthread_cond_broadcast(&parked);
    lastWanted = threads - 1;
    // Sleeping workers to wake: one per piece beyond the caller's own, all
    // of them with one broadcast.
    if (pieces - 1 >= static_cast<size_t>(sleepers)) {
        if (sleepers > 0) pthread_cond_broadcast(&workToDo);
    } else {
        for (size_t k = 1; k < pieces; k++) pthread_cond_signal(&workToDo);
    }
    pthread_mutex_unlock(&poolLock);

    insidePiece = true;
    RunClaimed(&job);
    insidePiece = false;
    LookFor([&job] { return job.Complete(); });

    pthread_mutex_lock(&poolLock);
    if (job.prev)
        job.prev->following = job.following;
    else
        openJobs = job.following;
    if (job.following) job.following->prev = job.prev;
    while (!job.Complete()) pthread_cond_wait(&job.finished, &poolLock);
    pthread_mutex_unlock(&poolLock);
    pthread_cond_destroy(&job.finished);
}

}  // namespace orvex::workers
