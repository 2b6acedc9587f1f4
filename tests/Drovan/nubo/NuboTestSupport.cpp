#include "tests/Drovan/nubo/NuboTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace nubotest {

LibraryFolder::LibraryFolder(const std::string& folder) {
    // The value is copied because the later setenv may invalidate the pointer from getenv; had_
    // tells a variable set to empty from one that was unset.
    if (const char* value = std::getenv("LX_LIBRARY_PATH")) {
        had_ = true;
        saved_ = value;
    }
    setenv("LX_LIBRARY_PATH", folder.c_str(), 1);
}

LibraryFolder::~LibraryFolder() {
    if (had_)
        setenv("LX_LIBRARY_PATH", saved_.c_str(), 1);
    else
        unsetenv("LX_LIBRARY_PATH");
}

StandIn::StandIn() : library_("NuboHalvexAPI.dll") {
    EXPECT_TRUE(library_.isOpen()) << library_.lastErrorText();
    reset_ = library_.function<NubosimResetFunc>("nubosim_reset");
    fail_ = library_.function<NubosimFailFunc>("nubosim_fail");
    leaveEmpty_ = library_.function<NubosimLeaveEmptyFunc>("nubosim_leave_empty");
    calls_ = library_.function<NubosimCallsFunc>("nubosim_calls");
    initialize_ = library_.function<NuboApiInitializeFunc>("_ulNuboHalvexAPIInitialize@8");
    EXPECT_TRUE(reset_ && fail_ && leaveEmpty_ && calls_ && initialize_);
    reset_();
}

TNuboApiFunctions StandIn::table() {
    // Value-initialised, so entries the library does not fill stay null.
    TNuboApiFunctions functions{};
    EXPECT_EQ(initialize_(&functions, kNuboApiTableSize), 0u);
    return functions;
}

std::string twoAxes(const std::map<std::string, std::string>& changes) {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"AXES", "2"},
        {"SCANINTERVAL", "100"},
        {"AXIS0-NAME", "theta"},
        {"AXIS0-UNIT", "deg"},
        {"AXIS0-MINPOSITION", "-90"},
        {"AXIS0-MAXPOSITION", "90"},
        {"AXIS0-NORMPOSITION", "5"},
        {"AXIS0-TOLERANCE", "0.02"},
        {"AXIS0-POSITION", "-10"},
        {"AXIS0-MINSPEED", "0.5"},
        {"AXIS0-MAXSPEED", "20"},
        {"AXIS0-NORMSPEED", "10"},
        {"AXIS0-ACCELERATION", "40"},
        {"AXIS0-SENSORS", "2"},
        {"AXIS0-SENSOR0-NAME", "STANDARD"},
        {"AXIS0-SENSOR1-NAME", "Laser"},
        {"AXIS0-SENSOR1-OFFSET", "0.25"},
        {"AXIS1-NAME", "phi"},
        {"AXIS1-UNIT", "deg"},
        {"AXIS1-MINPOSITION", "0"},
        {"AXIS1-MAXPOSITION", "360"},
        {"AXIS1-MAXSPEED", "30"},
    };
    // Matching keys change in place and new ones go to the end. An empty value stays in the list
    // until the text is built, where its line is skipped: {"AXIS1-UNIT", ""} yields no AXIS1-UNIT
    // line.
    for (const auto& change : changes) {
        auto found = std::find_if(keys.begin(), keys.end(),
                                  [&](const auto& entry) { return entry.first == change.first; });
        if (found == keys.end())
            keys.push_back(change);
        else
            found->second = change.second;
    }
    std::string text = "# stand-in goniometer\n";
    for (const auto& [key, value] : keys)
        if (!value.empty())
            text += key + "=" + value + "\n";
    return text;
}

} // namespace nubotest
