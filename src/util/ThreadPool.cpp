/*
 * Runs tasks on a growing set of worker threads that share one mutex. A scheduled task goes
 * straight to an idle worker if there is one, otherwise into a queue that workers empty before
 * they go idle. An outstanding count rises when a task is scheduled and falls when it has
 * finished, and the wait functions poll it. Stopping lets the queue drain, wakes the idle workers
 * and joins the threads. The shared pool is created on first use and sized from the environment.
 */
#include "util/ThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "util/Log.h"

namespace threadpool {

namespace {

// Which pool, if any, the current thread works for.
struct CurrentWorker {
    const void* pool = nullptr;
    int index = -1;
};
thread_local CurrentWorker currentWorker;

void sleepMilliseconds(int ms) {
    // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec request{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace

template <typename Environment>
SimpleThreadPoolTempl<Environment>::SimpleThreadPoolTempl(int threadFloor) : threadFloor_(threadFloor) {}

template <typename Environment>
SimpleThreadPoolTempl<Environment>::~SimpleThreadPoolTempl() {
    stop();
}

template <typename Environment>
void SimpleThreadPoolTempl<Environment>::stop() {
    // Only the first call does the work, so the destructor after an explicit stop() returns here.
    // A concurrent second caller also returns at once, without waiting for the joins.
    if (stopStarted_.test_and_set()) return;

    std::unique_lock<std::mutex> lk(lock_);
    // Waiting releases the lock, which lets the workers take the queued tasks; stopping_ is set
    // only once none is left in the queue.
    queueDrained_.wait(lk, [this] { return queue_.empty(); });
    stopping_ = true;
    // Woken with the lock held: an idle record lives on its worker's stack and
    // disappears as soon as that worker sees the empty slot and exits.
    for (IdleWorker* worker : idleWorkers_) {
        // The wait predicate is this flag, so a notification alone would not wake the worker; the
        // empty task sends it back to check stopping_.
        worker->ready = true;
        worker->task = nullptr;
        worker->wake.notify_one();
    }
    // Released before joining, since workers need the lock to see stopping_ and leave.
    lk.unlock();
    outstanding_.store(0);

    for (auto*& thread : threads_) {
        // A slot remains null when creating its thread threw after the vector was resized.
        if (thread == nullptr) continue;
        if (thread->joinable()) {
            // A task may itself stop the pool; a thread cannot join itself, so its own handle is
            // detached.
            if (thread->get_id() == std::this_thread::get_id())
                thread->detach();
            else
                thread->join();
        }
        delete thread;
        thread = nullptr;
    }
    threads_.clear();
    idleWorkers_.clear();
    threadCount_.store(0);
    idleCount_.store(0);
}

template <typename Environment>
void SimpleThreadPoolTempl<Environment>::enlargeThreadNum(int n) {
    std::lock_guard<std::mutex> lk(lock_);
    enlargeThreadNumImpl(n);
}

template <typename Environment>
void SimpleThreadPoolTempl<Environment>::enlargeThreadNumImpl(int n) {
    const int target = std::max(n, threadFloor_);
    const int current = static_cast<int>(threads_.size());
    // The pool only grows: a request at or below the present size changes nothing.
    if (current >= target) return;
    threads_.resize(static_cast<size_t>(target), nullptr);
    threadCount_.store(target);
    for (int k = current; k < target; ++k)
        threads_[static_cast<size_t>(k)] = Environment::createThread([this, k] { workerLoop(k); });
}

template <typename Environment>
void SimpleThreadPoolTempl<Environment>::schedule(std::function<void()> task, bool growIfNoIdle) {
    // Counted before any worker can see the task, so its completion cannot be subtracted first and
    // let a waiter return early.
    outstanding_.fetch_add(1);
    std::function<void()> local = std::move(task);
    std::unique_lock<std::mutex> lk(lock_);
    if (growIfNoIdle && idleWorkers_.empty()) {
        try {
            // The new worker cannot be idle yet, as it needs the lock held here. The task
            // therefore goes into the queue below, where a worker finds it.
            enlargeThreadNumImpl(static_cast<int>(threads_.size()) + 1);
        } catch (...) {
            outstanding_.fetch_sub(1);  // the task was never taken
            throw;
        }
    }
    if (!idleWorkers_.empty()) {
        IdleWorker* worker = idleWorkers_.back();
        // Removed under the lock, so no second task can be handed to the same worker.
        idleWorkers_.pop_back();
        idleCount_.store(static_cast<int>(idleWorkers_.size()));
        worker->task = std::move(local);
        worker->ready = true;
        lk.unlock();
        worker->wake.notify_one();
        return;
    }
    queue_.push_back(std::move(local));
    pendingCount_.store(static_cast<int>(queue_.size()));
}

template <typename Environment>
void SimpleThreadPoolTempl<Environment>::workerLoop(int index) {
    currentWorker.pool = this;
    currentWorker.index = index;
    // Lives on this thread's stack; the pool holds a pointer to it only while the worker is listed
    // as idle.
    IdleWorker self;
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        if (stopping_) return;
        std::function<void()> task;
        if (!queue_.empty()) {
            task = std::move(queue_.front());
            queue_.pop_front();
            pendingCount_.store(static_cast<int>(queue_.size()));
            if (queue_.empty()) {
                // Unlocked first, so that a woken stop() does not run straight into a mutex this
                // worker still holds.
                lk.unlock();
                queueDrained_.notify_all();
                lk.lock();
            }
        } else {
            // Cleared before the record is listed, because a value left from the previous
            // hand-over would end the wait at once.
            self.ready = false;
            idleWorkers_.push_back(&self);
            idleCount_.store(static_cast<int>(idleWorkers_.size()));
            self.wake.wait(lk, [&self] { return self.ready; });
            task = std::move(self.task);
            self.task = nullptr;
        }
        if (!task) continue;  // the stop sequence's wake-up

        lk.unlock();
        try {
            task();
        } catch (...) {
            // One insertion, so reports of two workers never interleave.
            util::logText(util::LogLevel::Error, "The task execute occur error\n");
        }
        // Release what the task holds before it counts as finished, so a
        // waiter that sees the count reach zero sees its captures gone too.
        task = nullptr;
        outstanding_.fetch_sub(1);
        lk.lock();
    }
}

template <typename Environment>
int SimpleThreadPoolTempl<Environment>::pendingTaskCount() {
    // A relaxed snapshot that may be out of date on return; fit for monitoring, not for
    // synchronisation.
    return pendingCount_.load(std::memory_order_relaxed);
}

template <typename Environment>
int SimpleThreadPoolTempl<Environment>::idleThreadCount() {
    return idleCount_.load(std::memory_order_relaxed);
}

template <typename Environment>
int SimpleThreadPoolTempl<Environment>::threadCount() {
    return threadCount_.load(std::memory_order_relaxed);
}

template <typename Environment>
int SimpleThreadPoolTempl<Environment>::currentThreadId() {
    // The pool is compared as well, so a worker of another pool gets -1 here and not its index
    // there.
    return currentWorker.pool == this ? currentWorker.index : -1;
}

template <typename Environment>
bool SimpleThreadPoolTempl<Environment>::allTasksDone() {
    // The count can drop below zero: stop() sets it to 0 while a running task has yet to subtract
    // its 1.
    return outstanding_.load() <= 0;
}

template <typename Environment>
bool SimpleThreadPoolTempl<Environment>::tryFinishAll() {
    std::lock_guard<std::mutex> lk(lock_);
    // A worker that has been handed a task is already off the idle list, so it counts as busy even
    // before it wakes.
    if (idleWorkers_.size() >= threads_.size() && queue_.empty()) {
        outstanding_.exchange(0);
        return true;
    }
    return false;
}

template <typename Environment>
bool SimpleThreadPoolTempl<Environment>::hasBusyThread() {
    return idleCount_.load(std::memory_order_relaxed) < threadCount_.load(std::memory_order_relaxed);
}

template <typename Environment>
template <typename Pause>
void SimpleThreadPoolTempl<Environment>::waitWith(Pause pause) {
    for (;;) {
        // The atomic count is polled 101 times before the lock is taken for a full check; with a 2
        // ms sleep that is about every 202 ms.
        for (int i = 0; i < 101; ++i) {
            if (outstanding_.load() <= 0) return;
            pause();
        }
        if (tryFinishAll()) return;
    }
}

template <typename Environment>
void SimpleThreadPoolTempl<Environment>::waitAll() {
    waitWith([] { sched_yield(); });
}

template <typename Environment>
void SimpleThreadPoolTempl<Environment>::waitAllSleeping(int sleepMs) {
    if (sleepMs < 1) {
        waitAll();
        return;
    }
    waitWith([sleepMs] { sleepMilliseconds(sleepMs); });
}

// The members are defined in this source file, so other files can link to them only through this
// instantiation.
template class SimpleThreadPoolTempl<StlThreadEnvironment>;

int poolSizeFromEnvironment(const char* zqThreads, const char* admmThreads) {
    // The first variable wins whenever it is set; the second is not consulted even if the first
    // holds no number. Text such as "abc" parses as 0 and is raised to 1 thread.
    const char* text = zqThreads != nullptr ? zqThreads : admmThreads;
    if (text == nullptr) return kDefaultPoolThreads;
    // Clamped before narrowing, so 4294967297 is a large request, not 1.
    const long requested = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(requested, 1, kMaxPoolThreads));
}

SimpleThreadPool& sharedThreadPool() {
    // A failed construction leaves the static uninitialised; the next call retries.
    static SimpleThreadPool* const pool = [] {
        auto created = std::make_unique<SimpleThreadPool>(0);
        created->enlargeThreadNum(
            poolSizeFromEnvironment(std::getenv("ZQ_THREADPOOL_THREADS"), std::getenv("ADMM_THREADPOOL_THREADS")));
        // Ownership is given up on success, so the pool is never destroyed and its workers are not
        // joined at exit; until then the unique_ptr frees it if enlarging throws.
        return created.release();
    }();
    return *pool;
}

}  // namespace threadpool
