/*
 * Axis workers mark a link, which queues it once; the pusher's own thread takes the whole queue
 * and pushes the events of each device still attached. The queue's mutex is free during the
 * pushes, so marking goes on meanwhile.
 */
#include "tools/tangoserver/EventPusher.h"

#include <tango.h>

#include <iostream>

namespace tangosrv {

void EventLink::attach(EventSource* source) {
    std::lock_guard lock(mutex_);
    source_ = source;
}

EventPusher::EventPusher() : thread_([this] { run(); }) {}

EventPusher::~EventPusher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void EventPusher::mark(const std::shared_ptr<EventLink>& link) {
    // Never waits for a push in progress: the axis workers call this.
    if (link->marked_.exchange(true))
        return;
    {
        std::lock_guard lock(mutex_);
        marked_.push_back(link);
    }
    changed_.notify_all();
}

void EventPusher::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !marked_.empty(); });
        if (stopping_)
            return;
        auto links = std::move(marked_);
        marked_.clear();
        lock.unlock();
        for (const auto& link : links) {
            // Cleared before the push: a change that arrives while pushEvents runs queues the link
            // again instead of getting lost.
            link->marked_ = false;
            // Held through the push, so cut() returns only when no push uses the device, and a
            // later round finds a null source and skips it.
            std::lock_guard linkLock(link->mutex_);
            if (!link->source_)
                continue;
// The monitor guard of the library's header trips this warning when inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
            try {
                Tango::AutoTangoMonitor sync(&link->source_->tangoDevice());
                link->source_->pushEvents();
            } catch (const Tango::DevFailed& e) {
                std::cerr << "lxtangoserver: change event not pushed: " << e.errors[0].desc.in() << "\n";
            }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        }
        lock.lock();
    }
}

} // namespace tangosrv
