#pragma once
// The station program's commands in process on the simulated station, on the manual clock: the
// set, the commands' readings and messages in temporary files, and their text.
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "tests/support/ManualClock.h"
#include "tools/common/StopSignals.h"
#include "tools/station/StationCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace stationtest {

inline const std::string kSource = LX_SOURCE_DIR;

class InProcessStation : public ::testing::Test {
protected:
    // prepare runs on the opened set before the station takes it (to put in an axis of the test).
    explicit InProcessStation(const std::function<void(TGonioMotorControl&)>& prepare = {})
        : messages(std::tmpfile()), readings(std::tmpfile()) {
        Drovan::Initialize();
        lx::clearCfgCache();
        LxStdIniFile ini(kSource + "/examples/sim-station/motors.ini");
        set.openMotoren(ini);
        if (prepare)
            prepare(set);
        station.emplace(set, options, station::Format::Csv, readings, messages, nullptr);
    }
    ~InProcessStation() override {
        station.reset();
        set.freeMotoren();
        Drovan::Finalize();
        lx::StopSignals::reset();
        std::fclose(messages);
        std::fclose(readings);
    }
    static std::string text(std::FILE* file) {
        std::fflush(file);
        std::rewind(file);
        std::string all;
        for (int c; (c = std::fgetc(file)) != EOF;)
            all += static_cast<char>(c);
        return all;
    }

    testsupport::ManualClock clock;
    std::FILE* messages;
    std::FILE* readings;
    TGonioMotorControl set;
    station::Options options;
    std::optional<station::Station> station;
};

} // namespace stationtest
