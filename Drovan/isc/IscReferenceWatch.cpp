#include "Drovan/isc/IscReferenceWatch.h"

#include <map>
#include <memory>

namespace isc {

TReferenceWatch& TReferenceWatch::forLine(const void* port) {
    static std::mutex mutex;
    static std::map<const void*, std::unique_ptr<TReferenceWatch>> watches;
    std::lock_guard lock(mutex);
    auto& watch = watches[port];
    if (!watch)
        watch = std::make_unique<TReferenceWatch>();
    return *watch;
}

void TReferenceWatch::vByte(char c) {
    std::lock_guard lock(mutex_);
    if (c != kLineEnd) {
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
