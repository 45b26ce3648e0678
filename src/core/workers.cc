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
#include <signal.h>

#include <atomic>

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
    size_t finished = 0;          // pieces run, under poolLock
    int users = 0;                // workers inside the job, under poolLock
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    Job *prev = nullptr, *following = nullptr;  // the list of open jobs, under poolLock
};

pthread_mutex_t poolLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t workToDo = PTHREAD_COND_INITIALIZER;
Job *openJobs = nullptr;     // jobs that may have pieces left to claim
pthread_t workerIds[kMaxThreads];
int started = 0;             // workers started (ids 0 .. started-1)
bool stopping = false;       // set once, at exit or unload

// Claims and runs pieces of job until none is left; returns how many ran.
size_t RunClaimed(Job *job) {
    size_t ran = 0;
    for (;;) {
        size_t p = job->next.fetch_add(1, std::memory_order_relaxed);
        if (p >= job->pieces) return ran;
        job->run(job->ctx, p);
        ++ran;
    }
}

// Workers with ids at or above Threads() - 1 idle.
bool Wanted(int id) { return !stopping && id < Threads() - 1; }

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
        Job *job = Wanted(id) ? OpenJob() : nullptr;
        if (!job) {
            pthread_cond_wait(&workToDo, &poolLock);
            continue;
        }
        ++job->users;
        pthread_mutex_unlock(&poolLock);
        size_t ran = RunClaimed(job);
        pthread_mutex_lock(&poolLock);
        job->finished += ran;
        if (--job->users == 0 && job->finished == job->pieces) pthread_cond_signal(&job->done);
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
    Job job;
    job.run = run;
    job.ctx = ctx;
    job.pieces = pieces;
    pthread_mutex_lock(&poolLock);
    StartWorkers(threads - 1);
    job.following = openJobs;
    if (openJobs) openJobs->prev = &job;
    openJobs = &job;
    pthread_cond_broadcast(&workToDo);
    pthread_mutex_unlock(&poolLock);

    insidePiece = true;
    size_t ran = RunClaimed(&job);
    insidePiece = false;

    pthread_mutex_lock(&poolLock);
    if (job.prev)
        job.prev->following = job.following;
    else
        openJobs = job.following;
    if (job.following) job.following->prev = job.prev;
    job.finished += ran;
    while (job.users > 0 || job.finished < job.pieces) pthread_cond_wait(&job.done, &poolLock);
    pthread_mutex_unlock(&poolLock);
    pthread_cond_destroy(&job.done);
}

}  // namespace orvex::workers
