#pragma once
// Bytes that arrive in bursts, for reply readers that take bytes without waiting and wait for the
// next one: each burst becomes readable when the previous one was read up and the reader waited,
// and takes one millisecond of the services' tick source to arrive. Time moves only by the
// reader's own waits, so a manual clock shows the reader's deadlines exactly.
#include "services/LxTime.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace testsupport {

class ByteBursts {
public:
    explicit ByteBursts(std::deque<std::string> bursts) : bursts_(std::move(bursts)) {}
    // The bytes cut into bursts at every separator byte (the separators are dropped).
    static ByteBursts split(const std::uint8_t* data, std::size_t size, std::uint8_t separator) {
        std::deque<std::string> bursts(1);
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == separator)
                bursts.emplace_back();
            else
                bursts.back() += static_cast<char>(data[i]);
        }
        return ByteBursts(std::move(bursts));
    }

    // One byte of the current burst, without waiting.
    bool bRead(char& c) {
        if (current_.empty())
            return false;
        c = current_.front();
        current_.erase(0, 1);
        return true;
    }
    // The next burst when the current one is read up, else the whole wait passes.
    void vWait(int timeoutMs) {
        if (current_.empty() && !bursts_.empty()) {
            current_ = std::move(bursts_.front());
            bursts_.pop_front();
            lx::tickSource().sleep(1);
            return;
        }
        lx::tickSource().sleep(timeoutMs);
    }
    bool bEmpty() const { return current_.empty() && bursts_.empty(); }

private:
    std::deque<std::string> bursts_;
    std::string current_;
};

// The bursts as the byte source interface of a reply reader (bReadByte, vWaitForByte).
template <typename Source> class BurstSource final : public Source {
public:
    explicit BurstSource(ByteBursts bursts) : bursts_(std::move(bursts)) {}
    bool bReadByte(char& c) override { return bursts_.bRead(c); }
    void vWaitForByte(int timeoutMs) override { bursts_.vWait(timeoutMs); }
    bool bEmpty() const { return bursts_.bEmpty(); }

private:
    ByteBursts bursts_;
};

} // namespace testsupport
