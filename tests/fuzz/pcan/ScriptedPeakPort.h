#pragma once
// A PEAK adapter channel as peak::exchange sees it, whose received frames come from fuzzer input:
// records of 13 bytes (control, identifier high and low, message type, length, eight data bytes).
// Control bits 0-1: 1 the queue is empty, 3 a bus error, else a frame; bit 2: the frame comes on
// the answer identifier of the request; bit 3: the message type byte is used (else standard);
// bit 4: data bytes 1 to 3 (an SDO answer's index and subindex) are those of the request; bit 5:
// data byte 0 is an expedited upload answer of 1 to 4 bytes (by data byte 0), bit 6: the download
// answer 0x60.
// An empty queue waits on the manual clock; after the last record the queue stays empty.
#include "Interfac/CAN/Peak/PeakExchange.h"
#include "services/LxTime.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzzcan {

constexpr std::size_t kRecordBytes = 13;
constexpr std::uint32_t kBusError = 0x0004;

template <typename Frame> class ScriptedPeakPort {
public:
    using Record = Frame;

    ScriptedPeakPort(lx::ManualTickSource& clock, const std::uint8_t* data, std::size_t size)
        : clock_(clock), data_(data), size_(size) {}

    // The status of the next write and the answer identifier of the request about to be sent.
    void vNextWrite(std::uint32_t status, std::uint32_t answerId) {
        writeStatus_ = status;
        answerId_ = answerId;
    }
    std::uint32_t write(Record& frame) {
        sent_ = frame;
        return writeStatus_;
    }
    std::uint32_t read(Record& frame) {
        last_ = Last{};
        if (at_ + kRecordBytes > size_)
            return peak::kStatusQueueEmpty;
        const std::uint8_t* r = data_ + at_;
        at_ += kRecordBytes;
        const int kind = r[0] & 3;
        if (kind == 1)
            return peak::kStatusQueueEmpty;
        if (kind == 3)
            return kBusError;
        frame = Record{};
        frame.ID = (r[0] & 4) ? answerId_ : static_cast<std::uint32_t>(r[1] << 8 | r[2]);
        frame.MSGTYPE = (r[0] & 8) ? r[3] : peak::kStandardFrame;
        frame.LEN = r[4];
        std::memcpy(frame.DATA, r + 5, 8);
        if (r[0] & 0x10)
            std::memcpy(frame.DATA + 1, sent_.DATA + 1, 3);
        if (r[0] & 0x20)
            frame.DATA[0] = static_cast<std::uint8_t>(0x4F - 4 * (r[5] & 3));
        else if (r[0] & 0x40)
            frame.DATA[0] = 0x60;
        last_ = Last{true, frame};
        return peak::kStatusOk;
    }
    void waitForFrame(unsigned long msLeft) {
        clock_.advance(static_cast<double>(std::min(msLeft, 10ul)) * 1e-3);
    }
    std::string errorText(std::uint32_t status) { return "status " + std::to_string(status); }

    // The frame of the last read, when it delivered one.
    struct Last {
        bool frame = false;
        Record record{};
    };
    const Last& last() const { return last_; }
    const Record& sent() const { return sent_; }
    bool bExhausted() const { return at_ + kRecordBytes > size_; }

private:
    lx::ManualTickSource& clock_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::uint32_t writeStatus_ = peak::kStatusOk;
    std::uint32_t answerId_ = 0;
    Last last_;
    Record sent_{};
};

} // namespace fuzzcan
