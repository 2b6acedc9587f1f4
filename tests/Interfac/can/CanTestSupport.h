#pragma once
// Helpers of the CAN and CANopen tests: expected failures, a fast-running clock, a simple node.
#include "services/LxTime.h"
#include "services/lxexception.h"
#include "sim/pcan/SimBus.h"
#include "tests/support/ExpectError.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace cantest {

// A manual tick source that runs 20 times faster than real time while installed, so that the
// one-second waits of the drivers end in about 50 ms of wall time.
class FastClock {
public:
    FastClock()
        : ticker_([this] {
              while (!stop_) {
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
                  clock_.advance(0.002);
              }
          }) {}
    ~FastClock() {
        stop_ = true;
        ticker_.join();
    }
    unsigned long ms() { return lx::timeGetTime(); }

private:
    testsupport::ManualClock clock_{testsupport::ManualClock::Rounds::kLeave};
    std::atomic<bool> stop_{false};
    std::thread ticker_;
};

// Answers every frame on one identifier with a fixed frame on another.
class ReplyNode : public pcansim::Node {
public:
    ReplyNode(std::uint32_t listenId, pcansim::Frame reply) : listenId_(listenId), reply_(reply) {}
    void onFrame(const pcansim::Frame& frame, pcansim::Bus& bus) override {
        if (frame.id == listenId_)
            bus.send(reply_, this);
    }

private:
    std::uint32_t listenId_;
    pcansim::Frame reply_;
};

// Records every frame seen on the bus.
class Recorder : public pcansim::Node {
public:
    void onFrame(const pcansim::Frame& frame, pcansim::Bus&) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
    }
    std::vector<pcansim::Frame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::vector<pcansim::Frame> frames_;
};

} // namespace cantest
