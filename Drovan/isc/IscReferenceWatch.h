#pragma once
// The error completion messages seen on one ISC line. A reference run that misses its switch ends
// with an error line ("?" and the number) instead of its completion message, and whichever driver
// of the process holds the line at that moment reads it: in a discard, behind a reply, or as the
// reply itself. Every byte read from the line passes here, so the driver of the reference run
// learns the outcome whoever read it.
#include "Drovan/isc/IscLine.h"

#include <memory>
#include <mutex>
#include <set>

namespace isc {

class TReferenceWatch {
public:
    // The watch of the line of a port, shared by its users: it goes when the last user lets it go,
    // so a port allocated later at the same address starts with a watch of its own.
    static std::shared_ptr<TReferenceWatch> forLine(const void* port);

    // Lines with a watch in use.
    static std::size_t uWatchedLines();

    // One byte as it was read from the line.
    void vByte(char c);
    // Forgets an earlier error line with this number, before the run it concerns starts.
    void vArm(unsigned long number);
    // True when an error line with this number was read since vArm.
    bool bReported(unsigned long number) const;

private:
    mutable std::mutex mutex_;
    char line_[kLineSize] = {};
    int length_ = 0;
    bool overflow_ = false;
    std::set<unsigned long> reported_;
};

} // namespace isc
