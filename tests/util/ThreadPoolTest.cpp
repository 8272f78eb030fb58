/*
 * Drives the pool through scheduling, growth, waiting, failing tasks and destruction, and checks
 * how its size is read from the environment. Timing is controlled rather than guessed: blocking
 * tasks hold a known number of workers, so queue length, idle count and start order can be
 * compared exactly. Tasks capture test locals by reference, so a test waits for the pool, or
 * destroys it, before those locals go away. The stress tests repeat the same steps many times with
 * plain counters that rely on the pool's own ordering.
 */
#include "util/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace thread_pool_test {

namespace {

using threadpool::SimpleThreadPool;

// Spins (yielding) until the pool reports `idle` idle workers.
void waitForIdle(SimpleThreadPool& pool, int idle) {
    while (pool.idleThreadCount() < idle) std::this_thread::yield();
}

// Occupies `count` workers with tasks that block until released; each
// records the worker index it runs on.
class Blockers {
public:
    // Returns only once all `count` tasks are running, so that many workers are known to be held
    // and each id is already written. The pool must have that many workers free, or the wait never
    // ends. The start value -2 differs from -1, the answer for a thread that is not a worker.
    Blockers(SimpleThreadPool& pool, int count) : started_(count), ids_(count, -2) {
        // All gates exist before the first task is scheduled, since a running task indexes the
        // vector while a later push_back could move its storage. A latch cannot be moved, hence
        // the pointers.
        for (int i = 0; i < count; ++i) gates_.push_back(std::make_unique<std::latch>(1));
        for (int i = 0; i < count; ++i) {
            pool.schedule(
                [this, &pool, i] {
                    // Stored before the count goes down, so the constructor's wait makes the value
                    // visible to id() without a lock.
                    ids_[i] = pool.currentThreadId();
                    started_.count_down();
                    gates_[i]->wait();
                },
                false);
        }
        started_.wait();
    }
    void release(int i) { gates_[i]->count_down(); }
    void releaseAll() {
        for (size_t i = 0; i < gates_.size(); ++i) release(static_cast<int>(i));
    }
    int id(int i) const { return ids_[i]; }

private:
    std::latch started_;
    std::vector<std::unique_ptr<std::latch>> gates_;
    std::vector<int> ids_;
};

TEST(ThreadPool, WaitAllWithNothingScheduledReturns) {
    SimpleThreadPool pool;
    pool.enlargeThreadNum(2);
    pool.waitAll();
    pool.waitAllSleeping(0);
    pool.waitAllSleeping(1);
    EXPECT_TRUE(pool.allTasksDone());
    EXPECT_EQ(pool.threadCount(), 2);
}

TEST(ThreadPool, SurplusTasksStartInScheduleOrder) {
    SimpleThreadPool pool;
    pool.enlargeThreadNum(4);
    // With all four workers held, the ten tasks below can only queue, which makes the pending
    // count exact.
    Blockers busy(pool, 4);

    std::mutex orderLock;
    std::vector<int> order;
    std::atomic<int> finished{0};
    // Counts just the queued tasks; waitAll would hang at that point because three blockers are
    // still held.
    std::latch queuedDone(10);
    for (int t = 0; t < 10; ++t) {
        pool.schedule(
            [&, t] {
                {
                    std::lock_guard<std::mutex> lk(orderLock);
                    order.push_back(t);
                }
                finished.fetch_add(1);
                queuedDone.count_down();
            },
            false);
    }
    EXPECT_EQ(pool.pendingTaskCount(), 10);
    EXPECT_FALSE(pool.allTasksDone());
    EXPECT_TRUE(pool.hasBusyThread());

    // One freed worker drains the whole queue, oldest first.
    busy.release(0);
    queuedDone.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(pool.pendingTaskCount(), 0);
    EXPECT_FALSE(pool.allTasksDone());  // three blockers still run

    busy.releaseAll();
    pool.waitAll();
    EXPECT_EQ(finished.load(), 10);
    EXPECT_TRUE(pool.allTasksDone());
}

TEST(ThreadPool, NewTaskGoesToTheWorkerIdleLast) {
    SimpleThreadPool pool;
    pool.enlargeThreadNum(3);
    Blockers busy(pool, 3);
    // Let the workers become idle in the order 2, 0, 1.
    for (int i : {2, 0, 1}) {
        // Each release waits for the idle count to rise before the next one; otherwise two workers
        // could become idle in either order.
        const int idleBefore = pool.idleThreadCount();
        busy.release(i);
        waitForIdle(pool, idleBefore + 1);
    }
    EXPECT_EQ(pool.idleThreadCount(), 3);
    EXPECT_FALSE(pool.hasBusyThread());

    // Idle workers are reused like a stack: after 2, 0, 1 the first task goes to the worker of
    // blocker 1 and the second to that of blocker 0. Blocker numbers need not equal worker
    // indices, so the checks compare ids.
    Blockers next(pool, 2);
    EXPECT_EQ(next.id(0), busy.id(1));  // idle last
    EXPECT_EQ(next.id(1), busy.id(0));  // idle before it
    next.releaseAll();
    pool.waitAll();
}

TEST(ThreadPool, ThrowingTaskIsReportedAndThePoolStaysUsable) {
    SimpleThreadPool pool;
    pool.enlargeThreadNum(2);
    testing::internal::CaptureStderr();
    pool.schedule([] { throw std::runtime_error("boom"); }, false);
    pool.schedule([] { throw 42; }, false);
    // Both tasks must have finished before the captured text is read, or a report could be
    // missing. A thrown int gives the same line as a standard exception.
    pool.waitAll();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The task execute occur error\nThe task execute occur error\n");
    EXPECT_TRUE(pool.allTasksDone());

    std::atomic<int> ran{0};
    // Eight further tasks must all run, which shows that a throw neither stops the queue nor
    // upsets the count waitAll depends on.
    for (int i = 0; i < 8; ++i) pool.schedule([&ran] { ran.fetch_add(1); }, false);
    pool.waitAll();
    EXPECT_EQ(ran.load(), 8);
}

TEST(ThreadPool, EnlargeOnlyGrows) {
    SimpleThreadPool pool;
    pool.enlargeThreadNum(4);
    pool.enlargeThreadNum(3);
    pool.enlargeThreadNum(4);
    EXPECT_EQ(pool.threadCount(), 4);
    pool.enlargeThreadNum(6);
    EXPECT_EQ(pool.threadCount(), 6);

    Blockers busy(pool, 6);
    std::set<int> ids;
    for (int i = 0; i < 6; ++i) ids.insert(busy.id(i));
    // Six tasks blocked at the same time need six different workers, so the set proves that
    // indices stay unique and without gaps after growth.
    EXPECT_EQ(ids, (std::set<int>{0, 1, 2, 3, 4, 5}));
    busy.releaseAll();
    pool.waitAll();
}

TEST(ThreadPool, ThreadFloorRaisesTheTarget) {
    SimpleThreadPool pool(3);
    // The constructor argument is a lower bound for the size: asking for 1 still gives 3.
    pool.enlargeThreadNum(1);
    EXPECT_EQ(pool.threadCount(), 3);
}

TEST(ThreadPool, GrowIfNoIdleStartsOneWorkerOnlyWhenAllAreBusy) {
    SimpleThreadPool pool;
    pool.enlargeThreadNum(2);
    {
        Blockers busy(pool, 2);
        std::latch ran(1);
        pool.schedule([&ran] { ran.count_down(); }, true);
        EXPECT_EQ(pool.threadCount(), 3);
        // Has to come before releaseAll, or one of the two freed workers could have taken the task
        // instead.
        ran.wait();  // the new worker took it from the queue
        busy.releaseAll();
        pool.waitAll();
    }
    // Finished tasks do not by themselves show that workers are counted as idle, so this waits for
    // all three; the next schedule must find one and not grow the pool.
    waitForIdle(pool, 3);
    std::latch ran(1);
    pool.schedule([&ran] { ran.count_down(); }, true);
    EXPECT_EQ(pool.threadCount(), 3);
    ran.wait();
    // The latch can open while count_down is still returning in the worker, so wait for the task
    // itself before `ran` is destroyed.
    pool.waitAll();
}

TEST(ThreadPool, CurrentThreadIdNamesOnlyOwnWorkers) {
    SimpleThreadPool a;
    SimpleThreadPool b;
    a.enlargeThreadNum(1);
    b.enlargeThreadNum(1);
    EXPECT_EQ(a.currentThreadId(), -1);

    int inOwn = -2;
    int inOther = -2;
    // The worker has index 0 in b, yet a must answer -1 for it, as it does for the test's own
    // thread. The start value -2 would reveal a task that never ran.
    b.schedule([&] { inOther = a.currentThreadId(); }, false);
    a.schedule([&] { inOwn = a.currentThreadId(); }, false);
    a.waitAll();
    b.waitAll();
    EXPECT_EQ(inOwn, 0);
    EXPECT_EQ(inOther, -1);
}

TEST(ThreadPool, DestructionRunsQueuedTasks) {
    std::atomic<int> ran{0};
    auto pool = std::make_unique<SimpleThreadPool>();
    pool->enlargeThreadNum(1);
    Blockers busy(*pool, 1);
    for (int i = 0; i < 5; ++i) pool->schedule([&ran] { ran.fetch_add(1); }, false);
    EXPECT_EQ(pool->pendingTaskCount(), 5);
    // Destruction waits for the held worker, so it runs on its own thread; done here, it would
    // block before the release below.
    std::thread destroyer([&pool] { pool.reset(); });
    busy.release(0);
    destroyer.join();
    EXPECT_EQ(ran.load(), 5);
}

TEST(ThreadPool, WaitSeesEverythingTheTasksWrote) {
    SimpleThreadPool pool;
    pool.enlargeThreadNum(4);
    std::vector<int> slots(64, 0);
    for (int round = 1; round <= 3; ++round) {
        // One task per round touches each slot, so plain ints suffice as long as the wait orders
        // the rounds. Slot i collects (1 + 2 + 3) * i, which is 6 * i.
        for (size_t i = 0; i < slots.size(); ++i)
            pool.schedule([&slots, i, round] { slots[i] += round * static_cast<int>(i); }, false);
        if (round == 2)
            pool.waitAllSleeping(1);
        else
            pool.waitAll();
    }
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], 6 * static_cast<int>(i)) << i;
}

// Many short batches from one scheduler, as the solver's stages issue them;
// run under ThreadSanitizer to check the hand-over and the wait.
TEST(ThreadPool, StressManyBatches) {
    SimpleThreadPool pool;
    pool.enlargeThreadNum(4);
    constexpr int kTasks = 16;
    std::vector<long> work(kTasks, 0);
    long expected = 0;
    int throws = 0;
    testing::internal::CaptureStderr();
    for (int batch = 0; batch < 2000; ++batch) {
        for (int t = 0; t < kTasks; ++t) {
            pool.schedule(
                [&work, t, batch] {
                    // Throws before the addition, so a failing task leaves its slot alone, as with
                    // batch 96 and t 1. The scheduling loop repeats this test to predict the sum
                    // and the number of reports.
                    if ((batch + t) % 97 == 0) throw std::logic_error("sporadic");
                    work[static_cast<size_t>(t)] += batch;
                },
                batch % 50 == 0 && t == 0);
            if ((batch + t) % 97 != 0)
                expected += batch;
            else
                ++throws;
        }
        // Orders the batches: the next one adds to the same plain slots, and the totals are read
        // without a lock.
        pool.waitAll();
    }
    const std::string report = testing::internal::GetCapturedStderr();
    std::string expectedReport;
    for (int i = 0; i < throws; ++i) expectedReport += "The task execute occur error\n";
    EXPECT_EQ(report, expectedReport);
    long total = 0;
    for (long w : work) total += w;
    EXPECT_EQ(total, expected);
    EXPECT_TRUE(pool.allTasksDone());
}

TEST(ThreadPool, StressCreateAndDestroy) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> ran{0};
        {
            SimpleThreadPool pool;
            pool.enlargeThreadNum(1 + round % 4);
            for (int i = 0; i < 20; ++i) pool.schedule([&ran] { ran.fetch_add(1); }, false);
        }
        // No waitAll came first, so the destructor alone must finish all 20 tasks; the counter is
        // declared outside the block to outlive the pool.
        EXPECT_EQ(ran.load(), 20);
    }
}

TEST(ThreadPoolSize, FromEnvironmentValues) {
    struct Row {
        const char* zq;
        const char* admm;
        int expected;
    };
    // The first value decides whenever it is set, even if it holds no number: "abc" gives 1 and
    // the second value is not consulted. Results are kept between 1 and kMaxPoolThreads.
    // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits, so it must reach the upper
    // limit instead.
    const Row rows[] = {
        {"8", "2", 8},
        {nullptr, "3", 3},
        {nullptr, nullptr, 4},
        {"0", nullptr, 1},
        {"-5", nullptr, 1},
        {"abc", nullptr, 1},
        {"", "6", 1},  // set but empty still counts as set
        {"  +7x", nullptr, 7},
        {"256", nullptr, 256},
        {"1000000", nullptr, threadpool::kMaxPoolThreads},
        {"4294967297", nullptr, threadpool::kMaxPoolThreads},
        {"99999999999999999999999", nullptr, threadpool::kMaxPoolThreads},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.zq ? row.zq : "(unset)") + " / " + (row.admm ? row.admm : "(unset)"));
        EXPECT_EQ(threadpool::poolSizeFromEnvironment(row.zq, row.admm), row.expected);
    }
}

TEST(ThreadPoolSize, SharedPoolIsOneAndSizedFromTheEnvironment) {
    SimpleThreadPool& pool = threadpool::sharedThreadPool();
    EXPECT_EQ(&pool, &threadpool::sharedThreadPool());
    // Holds only while no earlier code in this process has enlarged the shared pool.
    EXPECT_EQ(pool.threadCount(), threadpool::poolSizeFromEnvironment(std::getenv("ZQ_THREADPOOL_THREADS"),
                                                                       std::getenv("ADMM_THREADPOOL_THREADS")));
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) pool.schedule([&ran] { ran.fetch_add(1); }, false);
    pool.waitAll();
    EXPECT_EQ(ran.load(), 10);
}

}  // namespace

}  // namespace thread_pool_test
