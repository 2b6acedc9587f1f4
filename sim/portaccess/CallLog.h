#pragma once
// The call record of a stand-in library: one line per call, "name(arguments)=result", read by
// tests through the library's own control functions.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace logsim {

class CallLog {
public:
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char line[256];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(line, sizeof line, fmt, args);
        va_end(args);
        std::lock_guard lock(mutex_);
        lines_ += line;
        lines_ += '\n';
    }
    // The record so far; the pointer stays valid until the next call of text() or clear().
    const char* text() {
        std::lock_guard lock(mutex_);
        snapshot_ = lines_;
        return snapshot_.c_str();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::string lines_;
    std::string snapshot_;
};

} // namespace logsim
