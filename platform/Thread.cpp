/*
 * Runs one body on its own std::thread and lets the owner ask it to stop, wait for it with a
 * limit, or let go of it. Owner and thread share a reference-counted State, so a detached thread
 * can still finish after the Thread object is gone. Stopping is cooperative: the body receives the
 * terminated flag and must poll it.
 */
#include "platform/Thread.h"

#include "platform/ThreadPriority.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plat {

struct Thread::State {
    Body body;
    std::atomic<bool> terminated{false};
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

Thread::Thread(Body body, Priority priority) : state_(std::make_shared<State>()), priority_(priority) {
    state_->body = std::move(body);
}

// Never blocks on a running body: unless done is already set, the thread is detached, and join
// waits only for its last steps.
Thread::~Thread() {
    Terminate();
    if (thread_.joinable()) {
        std::lock_guard lock(state_->mutex);
        if (!state_->done) {
            thread_.detach();
            return;
        }
    }
    if (thread_.joinable())
        thread_.join();
}

void Thread::Terminate() {
    state_->terminated = true;
}

bool Thread::Terminated() const {
    return state_->terminated;
}

bool Thread::Running() const {
    return state_->running;
}

bool Thread::Start() {
    if (started_)
        return false;
    // Set before the thread exists; set afterwards, it could overwrite the false stored by a body
    // that ends at once.
    state_->running = true;
    try {
        thread_ = std::thread([state = state_, timeCritical = priority_ == Priority::TimeCritical] {
            if (timeCritical)
                setCurrentThreadTimeCritical(true);
            if (state->body)
                state->body(state->terminated);
            std::lock_guard lock(state->mutex);
            state->running = false;
            state->done = true;
            state->ended.notify_all();
        });
    } catch (const std::system_error&) {
        state_->running = false;
        return false;
    }
    started_ = true;
    return true;
}

// Negative waits without limit, 0 only polls. False leaves the thread joinable for another call;
// true also covers one never started or abandoned.
bool Thread::WaitFor(int timeoutMs) {
    if (!thread_.joinable())
        return true;
    {
        std::unique_lock lock(state_->mutex);
        const auto done = [this] { return state_->done; };
        if (timeoutMs < 0)
            state_->ended.wait(lock, done);
        else if (!state_->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
            return false;
    }
    thread_.join();
    return true;
}

void Thread::Abandon() {
    Terminate();
    if (thread_.joinable())
        thread_.detach();
}

} // namespace plat
