// The solver's thread count and the piece loop over the shared pool.
#include "util/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/ThreadPool.h"

namespace parallel_for_test {

namespace {

TEST(ParallelFor, RunsEveryPieceOnce) {
    for (int count : {0, 1, 7, 1000})
        for (int lanes : {1, 2, 3, 4}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            threadpool::parallelFor(count, lanes, [&](int i) { runs[static_cast<std::size_t>(i)].fetch_add(1); });
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << count << " pieces, " << lanes << " lanes, piece " << i;
        }
}

// The first failure comes back to the caller, after every piece ran.
TEST(ParallelFor, RethrowsAfterEveryPieceRan) {
    std::atomic<int> ran{0};
    EXPECT_THROW(threadpool::parallelFor(64, 4,
                                         [&](int i) {
                                             ran.fetch_add(1);
                                             if (i % 10 == 3) throw std::runtime_error("piece failed");
                                         }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 64);
}

// Inside a pool task the loop stays on that worker, so a stage task that
// cuts its own work never waits for a pool its siblings occupy.
TEST(ParallelFor, StaysOnTheWorkerThatCallsIt) {
    threadpool::SimpleThreadPool& pool = threadpool::sharedThreadPool();
    std::latch done(1);
    std::thread::id worker;
    bool same = true;
    pool.schedule(
        [&] {
            worker = std::this_thread::get_id();
            threadpool::parallelFor(50, 4, [&](int) {
                if (std::this_thread::get_id() != worker) same = false;
            });
            done.count_down();
        },
        false);
    done.wait();
    EXPECT_TRUE(same);
}

TEST(ParallelFor, SolverThreadCountIsSetOrTakenFromTheEnvironment) {
    const int fromEnvironment = threadpool::poolSizeFromEnvironment(std::getenv("ZQ_THREADPOOL_THREADS"),
                                                                    std::getenv("ADMM_THREADPOOL_THREADS"));
    threadpool::setSolverThreadCount(3);
    EXPECT_EQ(threadpool::solverThreadCount(), 3);
    threadpool::setSolverThreadCount(100000);
    EXPECT_EQ(threadpool::solverThreadCount(), threadpool::kMaxPoolThreads);
    threadpool::setSolverThreadCount(0);
    EXPECT_EQ(threadpool::solverThreadCount(), fromEnvironment);
    threadpool::setSolverThreadCount(-2);
    EXPECT_EQ(threadpool::solverThreadCount(), fromEnvironment);
}

}  // namespace

}  // namespace parallel_for_test
