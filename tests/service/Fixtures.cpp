/*
 * Keeps a named mutex held on a background thread until told to let go. The constructor returns
 * once that thread has reported success or failure through State, and Release sets a flag, wakes
 * the thread and joins it. The thread that waits for the mutex also releases it.
 */
#include "Fixtures.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace mdac::test {

struct ForeignHolder::State {
    std::mutex lock;
    std::condition_variable cv;
    bool held = false, release = false, failed = false;
    std::thread thread;
};

ForeignHolder::ForeignHolder(const std::string& mutexName) : state_(new State) {
    State* st = state_;
    st->thread = std::thread([st, mutexName] {
        plat::Mutex* m = plat::MutexCreate(mutexName.c_str());
        // Every wait result except Failed counts as holding the mutex.
        const bool ok = m && plat::MutexWait(m) != plat::WaitResult::Failed;
        {
            std::lock_guard<std::mutex> g(st->lock);
            st->held = ok;
            st->failed = !ok;
        }
        st->cv.notify_all();
        if (ok) {
            std::unique_lock<std::mutex> g(st->lock);
            st->cv.wait(g, [st] { return st->release; });
            g.unlock();
            plat::MutexRelease(m);
        }
        plat::MutexClose(m);
    });
    std::unique_lock<std::mutex> g(st->lock);
    st->cv.wait(g, [st] { return st->held || st->failed; });
    holding_ = st->held;
}

void ForeignHolder::Release() {
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->release = true;
    }
    state_->cv.notify_all();
    // The destructor calls Release again, and a thread may be joined only once.
    if (state_->thread.joinable())
        state_->thread.join();
    holding_ = false;
}

ForeignHolder::~ForeignHolder() {
    Release();
    delete state_;
}

} // namespace mdac::test
