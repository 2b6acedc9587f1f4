/*
 * One thread alternates between queued jobs and the idle task. Posting, stopping and waking change
 * the shared state under one mutex and signal the condition variable; the thread frees that mutex
 * while a job or the idle task runs, so callers can post in the meantime.
 */
#include "tools/tangoserver/JobWorker.h"

namespace tangosrv {

bool JobTicket::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return isDone_; });
}

void JobTicket::markDone() {
    {
        std::lock_guard lock(mutex_);
        isDone_ = true;
    }
    done_.notify_all();
}

JobWorker::JobWorker(IdleTask idle) : idle_(std::move(idle)) {}

JobWorker::~JobWorker() {
    stop();
}

void JobWorker::start() {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }
}

void JobWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::shared_ptr<JobTicket> JobWorker::post(Job job, bool front) {
    auto ticket = std::make_shared<JobTicket>();
    {
        std::lock_guard lock(mutex_);
        if (front)
            queue_.push_front({std::move(job), ticket});
        else
            queue_.push_back({std::move(job), ticket});
    }
    changed_.notify_all();
    return ticket;
}

bool JobWorker::busy() const {
    std::lock_guard lock(mutex_);
    return running_ || !queue_.empty();
}

void JobWorker::wakeUp() {
    {
        std::lock_guard lock(mutex_);
        wakeUp_ = true;
    }
    changed_.notify_all();
}

void JobWorker::run() {
    int idleMs = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The first wait is 0 ms, so with an empty queue the idle task runs right after start.
        // When it returns 500, the next wait lasts at most 500 ms and is cut short by a job,
        // wakeUp or stop.
        changed_.wait_for(lock, std::chrono::milliseconds(idleMs),
                          [this] { return stopping_ || wakeUp_ || !queue_.empty(); });
        if (stopping_)
            break;
        if (!queue_.empty()) {
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            // Set in the same locked stretch that takes the job off the queue, so busy() sees no
            // gap between waiting and running.
            running_ = true;
            lock.unlock();
            entry.job();
            entry.ticket->markDone();
            lock.lock();
            running_ = false;
            // The state after a job is read at once.
            wakeUp_ = true;
            idleMs = 0;
            continue;
        }
        wakeUp_ = false;
        lock.unlock();
        idleMs = idle_ ? idle_() : 1000;
        lock.lock();
    }
}

} // namespace tangosrv
