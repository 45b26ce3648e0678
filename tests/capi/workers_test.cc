// The pool behind workers::ForPieces: every piece runs once, nested calls
// run inline and in order, several callers at once each complete, and the
// thread setting may grow and shrink between calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/workers.h"

namespace w = orvex::workers;

namespace {

// Restores the thread setting when a test ends, even if an ASSERT macro returns early, so one
// test's count does not carry over into the next.
struct ThreadsGuard {
    int saved = w::Threads();
    ~ThreadsGuard() { w::SetThreads(saved); }
};

// Runs ForPieces over n with grain g and checks that the pieces tile [0, n)
// in the fixed cut, each exactly once.
void CheckTiling(size_t n, size_t g) {
    // The vectors are sized by PieceCount, so it must agree with the piece numbers ForPieces hands
    // out. With n = 7 and g = 3 the pieces are [0,3), [3,6) and [6,7); with n = 0 there are none
    // and the callback must not run.
    size_t pieces = w::PieceCount(n, g);
    // The run counts are atomic so that a piece wrongly run twice on two threads is still counted
    // correctly.
    std::vector<std::atomic<int>> runs(pieces);
    std::vector<size_t> begins(pieces), ends(pieces);
    w::ForPieces(n, g, [&](size_t p, size_t b, size_t e) {
        runs[p].fetch_add(1);
        begins[p] = b;
        ends[p] = e;
    });
    for (size_t p = 0; p < pieces; p++) {
        ASSERT_EQ(runs[p].load(), 1) << "piece " << p;
        EXPECT_EQ(begins[p], p * g);
        EXPECT_EQ(ends[p], p + 1 == pieces ? n : (p + 1) * g);
    }
}

}  // namespace

TEST(Workers, EveryPieceRunsOnceAtEveryThreadCount) {
    ThreadsGuard guard;
    // The sizes and grains include cases with fewer pieces than threads, such as n = 1000 with
    // grain 4096, which is a single piece.
    for (int threads : {1, 2, 3, 8, 64}) {
        w::SetThreads(threads);
        for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{1000}, size_t{100001}})
            for (size_t g : {size_t{1}, size_t{3}, size_t{64}, size_t{4096}}) {
                SCOPED_TRACE(testing::Message() << "threads " << threads << " n " << n << " grain " << g);
                CheckTiling(n, g);
            }
    }
}

TEST(Workers, SettingIsClamped) {
    ThreadsGuard guard;
    w::SetThreads(0);
    EXPECT_EQ(w::Threads(), 1);
    w::SetThreads(1000);
    EXPECT_EQ(w::Threads(), w::kMaxThreads);
}

TEST(Workers, NestedCallsRunInlineInOrder) {
    ThreadsGuard guard;
    w::SetThreads(4);
    const size_t outer = 32, inner = 50;
    std::vector<std::vector<size_t>> seen(outer);
    // Outer pieces write their flags concurrently, so the elements are int: vector<bool> packs
    // neighbours into shared words, and those writes would race.
    std::vector<int> sameThread(outer, 1);
    w::ForPieces(outer, 1, [&](size_t p, size_t, size_t) {
        std::thread::id me = std::this_thread::get_id();
        w::ForPieces(inner, 1, [&](size_t q, size_t, size_t) {
            // This push_back takes no lock. It relies on the inner call staying on the outer
            // piece's thread, and it records the order in which the inner pieces ran.
            seen[p].push_back(q);
            if (std::this_thread::get_id() != me) sameThread[p] = 0;
        });
    });
    for (size_t p = 0; p < outer; p++) {
        EXPECT_EQ(sameThread[p], 1) << "piece " << p;
        ASSERT_EQ(seen[p].size(), inner);
        for (size_t q = 0; q < inner; q++) EXPECT_EQ(seen[p][q], q);
    }
}

TEST(Workers, SeveralCallersAtOnceEachComplete) {
    ThreadsGuard guard;
    w::SetThreads(3);
    const int callers = 6, rounds = 200;
    std::vector<long> totals(callers, 0);
    std::vector<std::thread> ts;
    for (int c = 0; c < callers; c++)
        ts.emplace_back([&, c] {
            for (int r = 0; r < rounds; r++) {
                std::vector<long> part(w::PieceCount(5000, 97));
                // Each piece writes only its own slot of part, and the sum after the call relies
                // on ForPieces returning only once all pieces are done. The cut gives 52 pieces,
                // the last being [4947, 5000).
                w::ForPieces(5000, 97, [&](size_t p, size_t b, size_t e) {
                    long s = 0;
                    for (size_t i = b; i < e; i++) s += static_cast<long>(i);
                    part[p] = s;
                });
                for (long s : part) totals[c] += s;
            }
        });
    for (auto &t : ts) t.join();
    // The numbers 0 to 4999 add up to 12,497,500, so 200 rounds give 2,499,500,000 per caller; a
    // skipped piece other than an empty one would lower the total.
    for (int c = 0; c < callers; c++) EXPECT_EQ(totals[c], long{rounds} * 4999 * 5000 / 2) << "caller " << c;
}

TEST(Workers, GrowingAndShrinkingBetweenCalls) {
    ThreadsGuard guard;
    std::atomic<size_t> count{0};
    std::vector<std::thread::id> ids(400);
    for (int threads : {2, 8, 1, 5, 16, 2}) {
        w::SetThreads(threads);
        count = 0;
        w::ForPieces(ids.size(), 1, [&](size_t p, size_t, size_t) {
            ids[p] = std::this_thread::get_id();
            count.fetch_add(1);
        });
        EXPECT_EQ(count.load(), ids.size()) << "threads " << threads;
        // With one thread the caller must do all the work itself. Every slot of ids is rewritten
        // in each round, so ids left from the 8-thread round cannot show up here once the count
        // matches.
        if (threads == 1) {
            for (auto id : ids) EXPECT_EQ(id, std::this_thread::get_id());
        }
    }
}
