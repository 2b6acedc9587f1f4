#pragma once
// The class library's thread: created suspended, started with Start(), asked to end with
// Terminate() (the body polls Terminated()), waited for with a deadline. The body and the flags
// it reads live in a shared state, so a thread that does not end in time can be let go without
// touching freed memory; whatever the body uses must be owned by the body (captured by value).
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace plat {

class Thread {
public:
    enum class Priority { Normal, TimeCritical };
    // The body gets the terminate flag to poll.
    using Body = std::function<void(const std::atomic<bool>& terminated)>;

    explicit Thread(Body body, Priority priority = Priority::Normal);
    // Terminates the thread; joins it when it has ended, otherwise lets it go.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the suspended thread; false when it was started before or cannot be created.
    bool Start();
    void Terminate();
    bool Terminated() const;
    bool Started() const { return started_; }
    // True while the body runs.
    bool Running() const;
    // Waits at most timeoutMs for the body to return (negative: without limit), then joins the
    // thread. False when it still runs.
    bool WaitFor(int timeoutMs);
    // Lets a thread go that does not end: it finishes on its own with its shared state.
    void Abandon();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
    Priority priority_;
    bool started_ = false;
};

} // namespace plat
