#pragma once
// Support of the launcher tests: the Qt application on the offscreen platform, a temporary
// station folder, scripted message-box answers and the journal of the stand-in driver.
#include "platform/MessageHook.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TSpectrometerForm;

// Creates the QApplication on the offscreen platform once per process.
void ensureQtApplication();

struct ShownMessage {
    std::string caption;
    std::string text;
    plat::MessageButtons buttons;
    unsigned long code;  // registered error at the time of the box
    std::string message; // its message
    std::vector<std::string> locationTexts;
};

// What the measuring form was given, taken while it was shown.
struct FormSeen {
    bool shown = false;
    std::string iniPath;
    void* spectrometer = nullptr;
    void* file = nullptr;
    int devices = -1;
    bool x = false;
    std::string motorSetFile;
};

class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The program file lies in <folder>/bin; "-u=" names are relative to that folder.
    std::filesystem::path programDir() const { return folder_ / "bin"; }
    std::string writeStation(const std::string& name, const std::string& text) const;
    // A station file in the program folder that loads the given library, plus extra lines.
    std::string writeStationFor(const std::string& library, const std::string& extra = "") const;

    // Runs the start sequence; whileShown runs in place of the message loop.
    int run(const std::vector<std::string>& args,
            const std::function<void(TSpectrometerForm&)>& whileShown = nullptr);
    std::vector<std::string> journal() const;
    void clearJournal() const;

    std::deque<plat::MessageAnswer> answers_;
    std::vector<ShownMessage> messages_;
    FormSeen form_;

private:
    std::filesystem::path folder_;
    plat::MessageHook previousHook_;
};
