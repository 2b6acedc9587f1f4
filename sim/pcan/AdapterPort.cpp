/*
 * Buffers bus frames for one adapter channel until its owner reads them. Frames enter through
 * onFrame, which drops those that the remote-frame switch or the filter refuses, and leave through
 * read in order of arrival. One mutex guards the queue, filter and flags, so bus and reader may
 * run on different threads; updateEvent relies on its caller holding it and has to follow each
 * change of the queue.
 */
#include "sim/pcan/AdapterPort.h"

#include <algorithm>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pcansim {

AdapterPort::AdapterPort() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AdapterPort::~AdapterPort() {
    if (event_ >= 0)
        close(event_);
}

void AdapterPort::onFrame(const Frame& frame, Bus&) {
    std::lock_guard lock(mutex_);
    if (frame.rtr && !remoteFramesAllowed_)
        return;
    switch (filter_) {
    case Filter::Closed:
        return;
    case Filter::Range:
        if (frame.extended != filterExtended_ || frame.id < from_ || frame.id > to_)
            return;
        break;
    case Filter::Open:
        break;
    }
    // A full queue loses the newest frame and keeps the older ones.
    if (queue_.size() >= kQueueCapacity) {
        overrun_ = true;
        return;
    }
    queue_.push_back({frame, Bus::timestampMicros()});
    updateEvent();
}

bool AdapterPort::receivesFdFrames() const {
    std::lock_guard lock(mutex_);
    return fd_;
}

void AdapterPort::setFdMode(bool fd) {
    std::lock_guard lock(mutex_);
    fd_ = fd;
}

void AdapterPort::setRemoteFramesAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    remoteFramesAllowed_ = allowed;
}

AdapterPort::ReadResult AdapterPort::read(Received& out) {
    std::lock_guard lock(mutex_);
    // The loss is reported ahead of the queued frames, which stay for the next calls.
    if (overrun_) {
        overrun_ = false;
        return ReadResult::Overrun;
    }
    if (queue_.empty())
        return ReadResult::Empty;
    out = queue_.front();
    queue_.pop_front();
    updateEvent();
    return ReadResult::Frame;
}

void AdapterPort::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    overrun_ = false;
    updateEvent();
}

void AdapterPort::setFilter(std::uint32_t from, std::uint32_t to, bool extended) {
    std::lock_guard lock(mutex_);
    // A further range of the same kind widens the first into one span: 0x100-0x10F, then
    // 0x200-0x20F, accepts 0x100-0x20F, gap included.
    if (filter_ == Filter::Range && filterExtended_ == extended) {
        from_ = std::min(from_, from);
        to_ = std::max(to_, to);
    } else {
        from_ = from;
        to_ = to;
    }
    filterExtended_ = extended;
    filter_ = Filter::Range;
}

void AdapterPort::openFilter() {
    std::lock_guard lock(mutex_);
    filter_ = Filter::Open;
}

void AdapterPort::closeFilter() {
    std::lock_guard lock(mutex_);
    filter_ = Filter::Closed;
}

bool AdapterPort::isFilterOpen() const {
    std::lock_guard lock(mutex_);
    return filter_ == Filter::Open;
}

// The descriptor is readable exactly while the queue holds frames.
void AdapterPort::updateEvent() {
    if (event_ < 0)
        return;
    const bool waiting = !queue_.empty();
    // signalled_ mirrors the eventfd counter, so only a change between empty and non-empty costs a
    // system call.
    if (waiting && !signalled_) {
        const std::uint64_t one = 1;
        signalled_ = ::write(event_, &one, sizeof(one)) == sizeof(one);
    } else if (!waiting && signalled_) {
        std::uint64_t count = 0;
        signalled_ = ::read(event_, &count, sizeof(count)) != sizeof(count);
    }
}

} // namespace pcansim
