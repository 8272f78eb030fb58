#include "util/ParallelFor.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "util/ThreadPool.h"

namespace threadpool {

namespace {

std::atomic<int> gSolverThreads{0};  // 0: from the environment

// What the calling thread and the workers share. A worker that starts after
// the loop ended finds no piece left and touches nothing else.
struct Loop {
    int count = 0;
    const std::function<void(int)>* body = nullptr;
    std::atomic<int> next{0};
    // Pieces being run, or about to be taken; the caller waits for 0.
    std::atomic<int> inFlight{0};
    std::mutex errorLock;
    std::exception_ptr error;

    void run() {
        for (;;) {
            inFlight.fetch_add(1);
            const int i = next.fetch_add(1);
            if (i >= count) {
                inFlight.fetch_sub(1);
                return;
            }
            try {
                (*body)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lk(errorLock);
                if (!error) error = std::current_exception();
            }
            inFlight.fetch_sub(1);
        }
    }
};

}  // namespace

int solverThreadCount() {
    const int set = gSolverThreads.load();
    if (set > 0) return set;
    return poolSizeFromEnvironment(std::getenv("ZQ_THREADPOOL_THREADS"), std::getenv("ADMM_THREADPOOL_THREADS"));
}

void setSolverThreadCount(int n) { gSolverThreads.store(n <= 0 ? 0 : std::min(n, kMaxPoolThreads)); }

void parallelFor(int count, int lanes, const std::function<void(int)>& body) {
    if (count <= 0) return;
    SimpleThreadPool* pool = nullptr;
    if (lanes > 1 && count > 1) {
        pool = &sharedThreadPool();
        // Pieces of a piece stay on the worker that runs it.
        if (pool->currentThreadId() >= 0) pool = nullptr;
    }
    if (!pool) {
        for (int i = 0; i < count; ++i) body(i);
        return;
    }
    const int helpers = std::min(lanes, count) - 1;
    if (pool->threadCount() < helpers) pool->enlargeThreadNum(helpers);
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->body = &body;
    for (int h = 0; h < helpers; ++h) pool->schedule([loop] { loop->run(); }, false);
    loop->run();
    while (loop->inFlight.load() > 0) sched_yield();
    if (loop->error) std::rethrow_exception(loop->error);
}

}  // namespace threadpool
