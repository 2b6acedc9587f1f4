/*
 * Gathers the error numbers that appear on a serial line and lets all users of one port share
 * them. forLine finds or creates the watch in a process-wide table, vByte assembles lines and
 * records their numbers, and vArm and bReported enclose a run. The table has its own mutex,
 * separate from that of each watch.
 */
#include "Drovan/isc/IscReferenceWatch.h"

#include <map>
#include <memory>

namespace isc {

namespace {

struct TWatches {
    std::mutex mutex;
    std::map<const void*, std::weak_ptr<TReferenceWatch>> byPort;
};

// Created at the first use and never destroyed, so a driver destroyed late still finds it.
TWatches& watches() {
    static auto* all = new TWatches;
    return *all;
}

} // namespace

std::shared_ptr<TReferenceWatch> TReferenceWatch::forLine(const void* port) {
    TWatches& all = watches();
    std::lock_guard lock(all.mutex);
    if (auto watch = all.byPort[port].lock())
        return watch;
    // The entry leaves with the last user of its watch.
    std::shared_ptr<TReferenceWatch> watch(new TReferenceWatch, [port](TReferenceWatch* gone) {
        TWatches& left = watches();
        {
            std::lock_guard lock(left.mutex);
            const auto entry = left.byPort.find(port);
            // Another thread may have stored a new watch for this port since the last user left;
            // its entry is not expired and has to stay.
            if (entry != left.byPort.end() && entry->second.expired())
                left.byPort.erase(entry);
        }
        delete gone;
    });
    all.byPort[port] = watch;
    return watch;
}

std::size_t TReferenceWatch::uWatchedLines() {
    TWatches& all = watches();
    std::lock_guard lock(all.mutex);
    return all.byPort.size();
}

void TReferenceWatch::vByte(char c) {
    std::lock_guard lock(mutex_);
    if (c != kLineEnd) {
        // Two bytes stay free for the line end and the terminator. A longer line is dropped whole
        // at its end.
        if (length_ < kLineSize - 2)
            line_[length_++] = c;
        else
            overflow_ = true;
        return;
    }
    line_[length_++] = c;
    line_[length_] = '\0';
    if (!overflow_ && line_[0] == '?') {
        if (const unsigned long number = ulErrorReplyNumber(line_); number != 0)
            reported_.insert(number);
    }
    length_ = 0;
    overflow_ = false;
}

void TReferenceWatch::vArm(unsigned long number) {
    std::lock_guard lock(mutex_);
    reported_.erase(number);
}

bool TReferenceWatch::bReported(unsigned long number) const {
    std::lock_guard lock(mutex_);
    return reported_.count(number) != 0;
}

} // namespace isc
