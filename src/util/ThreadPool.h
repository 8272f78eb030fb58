// Worker thread pool: runs the independent sub-problems of one solver stage
// concurrently. Tasks go straight to an idle worker when there is one and are
// queued otherwise; the caller waits for the whole batch with waitAll().
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace threadpool {

class ThreadPoolInterface {
public:
    virtual ~ThreadPoolInterface() = default;

    // Grows the pool to at least n workers; never shrinks it.
    virtual void enlargeThreadNum(int n) = 0;
    // Hands the task to the worker that became idle last, or queues it. With
    // growIfNoIdle and no idle worker, one more worker is started first.
    virtual void schedule(std::function<void()> task, bool growIfNoIdle) = 0;
    // A hint that a batch of tasks follows; has no effect in this pool.
    virtual void beginBatch() = 0;
    virtual int pendingTaskCount() = 0;
    virtual int idleThreadCount() = 0;
    virtual int threadCount() = 0;
    // The calling thread's worker index in this pool, or -1.
    virtual int currentThreadId() = 0;
    virtual bool allTasksDone() = 0;
    // Forces the outstanding count to 0 when every worker is idle and nothing
    // is queued; true when it did.
    virtual bool tryFinishAll() = 0;
    virtual bool hasBusyThread() = 0;
    // Blocks until every task scheduled before the call has finished,
    // yielding the processor between checks.
    virtual void waitAll() = 0;
    // The same, sleeping sleepMs milliseconds between checks (below 1: waitAll).
    virtual void waitAllSleeping(int sleepMs) = 0;
    // A hint that the batch is complete; has no effect in this pool.
    virtual void endBatch() = 0;
};

// Thread creation through the standard library.
struct StlThreadEnvironment {
    using Thread = std::thread;
    static Thread* createThread(std::function<void()> body) { return new Thread(std::move(body)); }
};

template <typename Environment>
class SimpleThreadPoolTempl : public ThreadPoolInterface {
public:
    // Starts no thread: enlargeThreadNum() starts the first workers.
    explicit SimpleThreadPoolTempl(int threadFloor = 0);
    // Runs every queued task, then stops and joins the workers.
    ~SimpleThreadPoolTempl() override;

    SimpleThreadPoolTempl(const SimpleThreadPoolTempl&) = delete;
    SimpleThreadPoolTempl& operator=(const SimpleThreadPoolTempl&) = delete;

    void enlargeThreadNum(int n) override;
    void schedule(std::function<void()> task, bool growIfNoIdle) override;
    void beginBatch() override {}
    int pendingTaskCount() override;
    int idleThreadCount() override;
    int threadCount() override;
    int currentThreadId() override;
    bool allTasksDone() override;
    bool tryFinishAll() override;
    bool hasBusyThread() override;
    void waitAll() override;
    void waitAllSleeping(int sleepMs) override;
    void endBatch() override {}

private:
    struct IdleWorker {
        std::condition_variable wake;
        std::function<void()> task;
        bool ready = false;
    };

    void enlargeThreadNumImpl(int n);  // lock held
    void workerLoop(int index);
    void stop();
    template <typename Pause>
    void waitWith(Pause pause);

    int threadFloor_;
    std::mutex lock_;
    std::vector<typename Environment::Thread*> threads_;
    std::vector<IdleWorker*> idleWorkers_;
    std::deque<std::function<void()>> queue_;
    std::condition_variable queueDrained_;
    bool stopping_ = false;
    std::atomic_flag stopStarted_ = ATOMIC_FLAG_INIT;
    std::atomic<int> outstanding_{0};
    // Mirrors of the guarded sizes, so the lock-free snapshot queries read no
    // container another thread is changing.
    std::atomic<int> threadCount_{0};
    std::atomic<int> idleCount_{0};
    std::atomic<int> pendingCount_{0};
};

using SimpleThreadPool = SimpleThreadPoolTempl<StlThreadEnvironment>;
extern template class SimpleThreadPoolTempl<StlThreadEnvironment>;

// Largest worker count taken from the environment; larger requests are cut to it.
inline constexpr int kMaxPoolThreads = 256;
// Worker count when neither variable is set.
inline constexpr int kDefaultPoolThreads = 4;

// The worker count for the given values of ZQ_THREADPOOL_THREADS and
// ADMM_THREADPOOL_THREADS (null when unset). The first is used whenever it is
// set, even when empty; the value is read as a base-10 integer prefix and
// clamped to [1, kMaxPoolThreads]; neither set gives kDefaultPoolThreads.
int poolSizeFromEnvironment(const char* zqThreads, const char* admmThreads);

// The process-wide pool, created on first use with poolSizeFromEnvironment()
// workers and kept until the process ends.
SimpleThreadPool& sharedThreadPool();

}  // namespace threadpool
