// Several interpreters, each in a thread of its own, doing large work at
// the same time through the shared pool, while another thread keeps
// creating and deleting interpreters that compute too.  Every thread gets
// the result that one thread alone gets.
#include <gtest/gtest.h>
#include <tcl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/workers.h"
#include "orvex.h"

namespace {

// Large enough for many pieces in every kernel it runs.
const char *kWork = R"(
    orvex::create a -type double -size {300 1000}
    a sequence
    a /= scalar 1000
    orvex::create b -copy a
    orvex::create m -copy a -type byte
    set out {}
    for {set k 0} {$k < 4} {incr k} {
        a += tensor b
        a section {{1 298} {3 996}} *= scalar 0.75
        a apply sin
        orvex::expr {a(i,j) = a(i,j) * 2 + b(i,j)}
        m = boolean a > scalar 0.5
        lappend out [a minmax -indices] [a == tensor b] [llength [a listindices where > scalar 1.5]]
    }
    lappend out [a stats]
)";

// Runs kWork in a fresh interpreter; returns its result or the error.
std::string RunWork() {
    Tcl_Interp *interp = Tcl_CreateInterp();
    std::string r;
    if (Orvex_Init(interp) != TCL_OK || Tcl_Eval(interp, kWork) != TCL_OK)
        r = std::string("ERROR: ") + Tcl_GetStringResult(interp);
    else
        r = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    return r;
}

}  // namespace

TEST(ThreadedInterps, SeveralAtOnceWhileOthersAreDeleted) {
    const int saved = orvex::workers::Threads();
    orvex::workers::SetThreads(1);
    const std::string expected = RunWork();
    ASSERT_EQ(expected.rfind("ERROR", 0), std::string::npos) << expected;
    orvex::workers::SetThreads(4);

    const int kWorkers = 3;
    std::vector<std::string> got(kWorkers);
    std::atomic<int> running{kWorkers};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; w++)
        threads.emplace_back([&, w] {
            got[w] = RunWork();
            running.fetch_sub(1);
            Tcl_FinalizeThread();
        });
    // Interpreters that start large work and are deleted while the others
    // still compute.
    int churned = 0;
    std::vector<std::string> churn;
    threads.emplace_back([&] {
        do {
            churn.push_back(RunWork());
            churned++;
        } while (running.load() > 0);
        Tcl_FinalizeThread();
    });
    for (auto &t : threads) t.join();
    orvex::workers::SetThreads(saved);
    for (int w = 0; w < kWorkers; w++) EXPECT_EQ(got[w], expected) << "thread " << w;
    EXPECT_GE(churned, 1);
    for (const std::string &c : churn) EXPECT_EQ(c, expected);
}
