#pragma once
// One thread that runs jobs one after the other, in the order they were posted (a job posted to
// the front runs next). Between jobs it runs an idle task at the period the task returns.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tangosrv {

// Completion of one posted job; the poster may wait for it with a deadline and go on without it.
class JobTicket {
public:
    // True when the job has run within the wait.
    bool wait(std::chrono::milliseconds timeout);
    void markDone();

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool isDone_ = false;
};

class JobWorker {
public:
    using Job = std::function<void()>;
    // Returns the milliseconds until the next idle round.
    using IdleTask = std::function<int()>;

    explicit JobWorker(IdleTask idle = {});
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    void start();
    // Lets the running job end, drops the queued ones and joins the thread.
    void stop();

    std::shared_ptr<JobTicket> post(Job job, bool front = false);
    // True while a job runs or waits.
    bool busy() const;
    // Runs the idle task at once when no job is queued.
    void wakeUp();

private:
    void run();

    struct Entry {
        Job job;
        std::shared_ptr<JobTicket> ticket;
    };

    IdleTask idle_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> queue_;
    bool running_ = false;
    bool stopping_ = false;
    bool wakeUp_ = false;
    std::thread thread_;
};

} // namespace tangosrv
