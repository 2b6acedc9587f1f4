#pragma once
// A simulated TMCM-142 module (node 1) on the simulated CAN bus, reached through the PCAN-Basic
// stand-in, on a manual clock: every frame the module takes costs 0.5 ms of bus time, and the
// drivers' sleeps advance the clock, so motions and deadlines run in whole simulated ticks.
#include "Interfac/TMutexLock.h"
#include "sim/pcan/SimBus.h"
#include "sim/trinamic/TmcmModuleNode.h"
#include "tests/support/ExpectError.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace trinamictest {

using Keys = std::map<std::string, std::string>;

// 10 full steps per unit at 64 microsteps: 640 microsteps per unit.
inline Keys driverKeys() {
    return {{"Interface", "CAN"},           {"InterfaceDriver", "PEAK"},  {"CAN-AdapterType", "USB"},
            {"CAN-Channel", "1"},           {"BaudRateKBit", "250"},      {"TRANSLATION", "10"},
            {"MICROSTEP_RESOLUTION", "64"}, {"HOMINGMODE", "1"},          {"HOMINGSPEED-FAST", "50"},
            {"HOMINGSPEED-SLOW", "5"},      {"HOMINGACCELERATION", "500"}};
}

inline Keys motorKeys() {
    return {{"NAME", "theta"},    {"Dimension", "deg"},       {"MINSPEED", "1"},       {"MAXSPEED", "100"},
            {"NORMSPEED", "50"},  {"MINPOSITION", "-1000"},   {"MAXPOSITION", "1000"}, {"NORMPOSITION", "0"},
            {"TOLERANZ", "0.01"}, {"NORMACCELERATION", "500"}};
}

// Records the SDO requests to every node, in their order on the bus.
class RequestRecorder : public pcansim::Node {
public:
    void onFrame(const pcansim::Frame& frame, pcansim::Bus&) override {
        std::lock_guard lock(mutex_);
        if (frame.id > 0x600 && frame.id < 0x680)
            requests_.push_back(frame);
        ++frames_;
    }
    std::vector<pcansim::Frame> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        frames_ = 0;
    }
    // Frames of both directions seen since the last clear.
    unsigned long frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::vector<pcansim::Frame> requests_;
    unsigned long frames_ = 0;
};

class TrinamicTest : public ::testing::Test {
protected:
    // Mechanics of the module: switches at -20 and +200 units (640 microsteps each), power-on at 10.
    static tmcmsim::TmcmMechanics mechanics() {
        tmcmsim::TmcmMechanics m;
        m.leftSwitch = -20 * 640.0;
        m.rightSwitch = 200 * 640.0;
        m.endMargin = 10 * 640.0;
        m.startPosition = 10 * 640.0;
        return m;
    }

    void SetUp() override {
        auto& bus = pcansim::Bus::instance();
        bus.reset();
        node = std::make_shared<tmcmsim::TmcmModuleNode>(1, mechanics());
        node->setClock([this] {
            clock.advance(0.0005);
            return clock.seconds();
        });
        bus.attach(node);
        recorder = std::make_shared<RequestRecorder>();
        bus.attach(recorder);
    }
    void TearDown() override {
        pcansim::Bus::instance().reset();
        lx::deleteError();
    }

    // A key file with the driver keys (and motor keys when given) of axis 1, changes applied.
    std::string keyFile(const Keys& driverChanges, const Keys* motor = nullptr,
                        const Keys& motorChanges = {}) {
        Keys driver = driverKeys();
        for (const auto& [k, v] : driverChanges)
            driver[k] = v;
        std::string text;
        for (const auto& [k, v] : driver)
            if (!v.empty())
                text += "MOTORDRIVER1-" + k + "=" + v + "\n";
        if (motor) {
            Keys m = *motor;
            for (const auto& [k, v] : motorChanges)
                m[k] = v;
            for (const auto& [k, v] : m)
                if (!v.empty())
                    text += "MOTOR1-" + k + "=" + v + "\n";
        }
        return dir.write("axis" + std::to_string(++files) + ".ini", text);
    }

    void misbehave(const std::function<void(tmcmsim::TmcmMisbehaviour&)>& change) {
        tmcmsim::TmcmMisbehaviour m;
        change(m);
        node->setMisbehaviour(m);
    }

    // The driver's named mutex is free (a failure released it).
    static void expectMutexFree() {
        TMutexLock probe("TTrinamicDrvTMCM142TMCL_CANOpen");
        EXPECT_NO_THROW(probe.Lock(0));
        probe.Release();
    }

    testsupport::ManualClock clock;
    testsupport::TempDir dir;
    std::shared_ptr<tmcmsim::TmcmModuleNode> node;
    std::shared_ptr<RequestRecorder> recorder;
    int files = 0;
};

} // namespace trinamictest
