#pragma once
// Pieces of the goniometer API tests: the stand-in library loaded by its file name with its
// control functions, and a configuration file of its axes.
#include "Drovan/nubo/NuboApi.h"
#include "platform/Loader.h"
#include "sim/nubo/NuboSimControl.h"
#include "tests/support/ExpectError.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempDir.h"

#include <map>
#include <string>

namespace nubotest {

// Points the loader at a folder for the life of the object (LX_LIBRARY_PATH).
class LibraryFolder {
public:
    explicit LibraryFolder(const std::string& folder);
    ~LibraryFolder();
    LibraryFolder(const LibraryFolder&) = delete;
    LibraryFolder& operator=(const LibraryFolder&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// The stand-in library as a test sees it: loaded by "NuboHalvexAPI.dll" through the loader,
// so the axes of the test share its state; reset when opened.
class StandIn {
public:
    StandIn();
    void fail(int entry, unsigned long number, const std::string& text) {
        fail_(entry, number, text.c_str());
    }
    void lift(int entry) { fail_(entry, 0, nullptr); }
    void leaveEmpty(int entry) { leaveEmpty_(entry); }
    unsigned long calls(int entry) { return calls_(entry); }
    // A table of the library's own, filled by its initialisation export.
    TNuboApiFunctions table();
    NuboApiInitializeFunc initialize() const { return initialize_; }

private:
    plat::Library library_;
    NubosimResetFunc reset_ = nullptr;
    NubosimFailFunc fail_ = nullptr;
    NubosimLeaveEmptyFunc leaveEmpty_ = nullptr;
    NubosimCallsFunc calls_ = nullptr;
    NuboApiInitializeFunc initialize_ = nullptr;
};

// A library configuration of two axes: theta (index 0, -90 .. 90 deg, normal position 5,
// standing at -10, 0.5 .. 20 deg/s, normal speed 10, 40 deg/s², sensors "STANDARD" 0 and
// "Laser" 0.25) and phi (index 1, 0 .. 360 deg, 30 deg/s, no ramps). Entries of `changes`
// replace or add keys; an empty value removes the key.
std::string twoAxes(const std::map<std::string, std::string>& changes = {});

} // namespace nubotest
