// The script runner: Lua scripts on the registered script classes, in the process (bad input,
// help, variables and their scopes) and as the lxscript program (a scan to CSV, exit status).
#include "tools/script/ScriptRunner.h"
#include "Drovan/DrovanPackage.h"
#include "services/TIUserBasic.h"
#include "services/TIVariable.h"
#include "services/TLanguage.h"
#include "tests/Drovan/core/TestSupport.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

namespace {

const std::string kSimStation = std::string(LX_SOURCE_DIR) + "/examples/sim-station/motors.ini";
const std::string kScanScript = std::string(LX_SOURCE_DIR) + "/examples/scripts/scan.lua";

// A class of its own with a signature the runner cannot read and one it cannot pass.
void noop(TIVariable**) {}
class TIBroken : public TIUserBasic {
public:
    const char* cpGetClassName() override { return "BROKEN"; }
    const TIUserBasicMethod* pGetMethodTable() override {
        static const TIUserBasicMethod methods[] = {
            {"VOID fine()", noop, nullptr},
            {"VOID garbled(( INT", noop, nullptr},
            {"WIDGET strange()", noop, nullptr},
            {nullptr, nullptr, nullptr},
        };
        return methods;
    }
    const char* cpGetClassHelp() override { return "broken on purpose"; }
    void vNothing() override {}
};

class ScriptRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::setEnglisch();
        Drovan::useDll(nullptr);
        TIBroken broken;
        broken.registerClass(nullptr);
        std::vector<lxscript::ClassInfo> classes;
        for (const auto& description : lx::script::registeredClasses())
            classes.push_back(lxscript::describeClass(description));
        helpFile = std::tmpfile();
        runner = std::make_unique<lxscript::ScriptRunner>(std::move(classes), helpFile);
    }
    void TearDown() override {
        runner.reset();
        std::fclose(helpFile);
        lx::deleteError();
    }

    // Runs code; returns the error text, empty when it ran.
    std::string failure(const std::string& code) {
        std::string error;
        return runner->runString(code, error) ? std::string() : error;
    }
    std::string help() {
        std::fflush(helpFile);
        std::rewind(helpFile);
        std::string text;
        for (int c; (c = std::fgetc(helpFile)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

    testsupport::ManualClock clock;
    std::FILE* helpFile = nullptr;
    std::unique_ptr<lxscript::ScriptRunner> runner;
};

TEST_F(ScriptRunnerTest, AScriptDrivesTheSimulatedStation) {
    EXPECT_EQ(
        failure(
            "local set <close> = GONIOMOTORCONTROL.new(0)\n"
            "set:readIni('" +
            kSimStation +
            "')\n"
            "assert(set:getNumberMotor() == 2)\n"
            "local theta = set:getMotor(0)\n"
            "assert(theta:getName() == 'theta')\n"
            "theta:setInitOk()\n"
            "theta:setSpeed(50)\n"
            "assert(math.abs(theta:getSpeed() - 50) < 1e-4)\n"
            "theta:moveToAndWait(12.5)\n"
            "assert(math.abs(theta:getPosition() - 12.5) < 0.05, theta:getPosition())\n"
            "local min, max, norm, minSpeed, maxSpeed, normSpeed = theta:getMinMaxNormPosSpeed(0,0,0,0,0,0)\n"
            "assert(min == -95 and max == 95 and maxSpeed == 30)\n"
            "assert(theta:isMotorOn() == 0)\n"),
        "");
}

// The clock stands still unless a wait advances it: an axis nobody stops keeps moving.
TEST_F(ScriptRunnerTest, AFailingScriptStopsTheAxesOfItsSetsBeforeTheErrorIsReported) {
    ASSERT_EQ(failure("station = GONIOMOTORCONTROL.new(0)\n"
                      "station:readIni('" +
                      kSimStation +
                      "')\n"
                      "station:getMotor(0):setInitOk()\n"
                      "station:getMotor(1):setInitOk()\n"),
              "");
    for (const char* fails : {"error('measurement failed')", "station:getMotor(9):getPosition()",
                              "leaveAxesMoving() error('even so')"}) {
        SCOPED_TRACE(fails);
        const std::string error = failure(std::string("station:getMotor(0):moveTo(80)\n"
                                                      "station:getMotor(1):moveTo(80)\n") +
                                          fails + "\n");
        EXPECT_NE(error.find("stopped the moving axes: theta at "), std::string::npos) << error;
        EXPECT_NE(error.find(", phi at "), std::string::npos) << error;
        EXPECT_EQ(
            failure("assert(station:getMotor(0):isMotorOn() == 0 and station:getMotor(1):isMotorOn() == 0)\n"
                    "assert(station:getMotor(0):getPosition() < 79)\n"),
            "");
    }
}

TEST_F(ScriptRunnerTest, HandlerErrorsBecomeLuaErrorsWithCodeTextAndTrace) {
    const std::string error = failure("local m = MOTOR.new()\nm:init()\n");
    EXPECT_NE(error.find("MOTOR.init: Motor not initialized. (see TIGonioMotorControl). (0x05100000)"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("at TIMotor("), std::string::npos) << error;
    EXPECT_NE(error.find("[string"), std::string::npos)
        << "the Lua traceback names the script line: " << error;
    EXPECT_NE(
        failure("local s <close> = GONIOMOTORCONTROL.new(0)\ns:getMotor(6)\n").find("Index out of range"),
        std::string::npos);
}

TEST_F(ScriptRunnerTest, BadCallsNameTheMethodAndTheFault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"local m = MOTOR.new()\nm:moveTo('ten')", "MOTOR.moveTo: argument 1: FLOAT expected, got string"},
        {"local m = MOTOR.new()\nm:setDirection(1.5)",
         "MOTOR.setDirection: argument 1: INT expected, got number"},
        {"local m = MOTOR.new()\nm:moveTo()", "MOTOR.moveTo: 1 argument(s) expected, 0 given"},
        {"local m = MOTOR.new()\nm:stop(1, 2)", "MOTOR.stop: 0 argument(s) expected, 2 given"},
        {"MOTOR.moveTo(5)", "MOTOR.moveTo: called without a MOTOR variable"},
        {"local s <close> = GONIOMOTORCONTROL.new(0)\nMOTOR.stop(s)",
         "MOTOR.stop: called without a MOTOR variable"},
        {"local s = GONIOMOTORCONTROL.new()", "GONIOMOTORCONTROL.create: 1 argument(s) expected, 0 given"},
        {"local m = MOTOR.new()\nm:fly()", "method 'fly'"},
        {"local b = BROKEN.new()\nb:garbled()",
         "BROKEN.garbled: the signature \"VOID garbled(( INT\" cannot be read"},
        {"local b = BROKEN.new()\nb:strange()",
         "BROKEN.strange: result type WIDGET cannot be passed to a script"},
        {"local keep\ndo local s <close> = GONIOMOTORCONTROL.new(0)\nkeep = s end\nkeep:getNumberMotor()",
         "GONIOMOTORCONTROL.getNumberMotor: the variable was destroyed at the end of its scope"},
        {"local s = GONIOMOTORCONTROL.new(0)\ns:destroy()\ns:getNumberMotor()",
         "Motor set not created. (see GONIOMOTORCONTROL create)."},
        {"help(42)", "help: a class"},
    };
    for (const auto& [code, expected] : cases) {
        const std::string error = failure(code);
        EXPECT_NE(error.find(expected), std::string::npos) << code << "\n gave: " << error;
    }
    EXPECT_EQ(failure("local b = BROKEN.new()\nb:fine()"), "");
}

// Numbers beyond a parameter's range fail with the handler's error (or the runner's, for numbers
// no INT holds) and reach neither the set nor the axis.
TEST_F(ScriptRunnerTest, NumbersBeyondAParametersRangeAreRefusedNotCut) {
    const std::string station = "local s <close> = GONIOMOTORCONTROL.new(0)\ns:readIni('" + kSimStation +
                                "')\nlocal theta = s:getMotor(0)\ntheta:setInitOk()\n";
    const std::string intRange = " out of range (-2147483648 to 2147483647) (0x05100000)";
    const std::string floatRange = " out of range (-3.40282e+38 to 3.40282e+38) (0x05100000)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"s:getMotor(4294967296)", "GONIOMOTORCONTROL.getMotor: getMotor(): argument 4294967296" + intRange},
        {"s:getMotor(-4294967295)",
         "GONIOMOTORCONTROL.getMotor: getMotor(): argument -4294967295" + intRange},
        {"s:getMotor(2^32)", "GONIOMOTORCONTROL.getMotor: getMotor(): argument 4294967296" + intRange},
        {"s:getMotor(math.mininteger)",
         "GONIOMOTORCONTROL.getMotor: getMotor(): argument -9223372036854775808" + intRange},
        {"theta:setDirection(4294967297)",
         "MOTOR.setDirection: setDirection(): argument 4294967297" + intRange},
        {"theta:setDirection(-2147483649)",
         "MOTOR.setDirection: setDirection(): argument -2147483649" + intRange},
        {"GONIOMOTORCONTROL.new(1 << 40)",
         "GONIOMOTORCONTROL.create: create(): argument 1099511627776" + intRange},
        {"theta:setDirection(0/0)", "MOTOR.setDirection: argument 1: INT expected, got number"},
        {"theta:setDirection(math.huge)", "MOTOR.setDirection: argument 1: INT expected, got number"},
        {"theta:setDirection(-math.huge)", "MOTOR.setDirection: argument 1: INT expected, got number"},
        {"theta:setDirection(1e19)", "MOTOR.setDirection: argument 1: INT expected, got number"},
        {"theta:moveTo(1e300)", "MOTOR.moveTo: moveTo(): argument 1e+300" + floatRange},
        {"theta:moveToAndWait(-1e39)", "MOTOR.moveToAndWait: moveToAndWait(): argument -1e+39" + floatRange},
        {"theta:move(1e39)", "MOTOR.move: move(): argument 1e+39" + floatRange},
        {"theta:moveAndWait(1e39)", "MOTOR.moveAndWait: moveAndWait(): argument 1e+39" + floatRange},
        {"theta:setSpeed(1e39)", "MOTOR.setSpeed: setSpeed(): argument 1e+39" + floatRange},
        {"theta:setPosition(1e39)", "MOTOR.setPosition: setPosition(): argument 1e+39" + floatRange},
    };
    for (const auto& [code, expected] : cases) {
        const std::string error =
            failure(station +
                    "theta:setPosition(3)\ntheta:setDirection(-1)\n"
                    "local ok, e = pcall(function() " +
                    code +
                    " end)\n"
                    "assert(math.abs(theta:getPosition() - 3) < 0.05 and theta:getDirection() == -1 and "
                    "theta:isMotorOn() == 0, 'the axis was reached')\n"
                    "error(e, 0)\n");
        EXPECT_NE(error.find(expected), std::string::npos) << code << "\n gave: " << error;
    }
    // The ends of the int range are INT values: they reach the set and the axis.
    EXPECT_NE(
        failure(station + "s:getMotor(-2147483648)").find("GONIOMOTORCONTROL.getMotor: Index out of range"),
        std::string::npos);
    EXPECT_NE(
        failure(station + "s:getMotor(2147483647)").find("GONIOMOTORCONTROL.getMotor: Index out of range"),
        std::string::npos);
    EXPECT_EQ(failure(station + "theta:setDirection(1)\nassert(theta:getDirection() == 1)\n"
                                "theta:setDirection(-1.0)\nassert(theta:getDirection() == -1)\n"),
              "");
}

TEST_F(ScriptRunnerTest, MotorVariablesOfARebuiltSetNeverReachItsDeletedAxes) {
    const std::string error = failure("local s <close> = GONIOMOTORCONTROL.new(0)\n"
                                      "s:readIni('" +
                                      kSimStation +
                                      "')\n"
                                      "local theta = s:getMotor(0)\n"
                                      "s:readIni('" +
                                      kSimStation +
                                      "')\n"
                                      "theta:getPosition()\n");
    EXPECT_NE(error.find("MOTOR.getPosition: Motor not initialized."), std::string::npos) << error;
}

TEST_F(ScriptRunnerTest, SetMotorReferenceFollowsTheLastReadPosition) {
    EXPECT_EQ(failure("local s <close> = GONIOMOTORCONTROL.new(0)\n"
                      "s:readIni('" +
                      kSimStation +
                      "')\n"
                      "local v = STATISTICVECTOR.new()\n"
                      "local item = v:addCutMotor(1)\n"
                      "assert(item:value() == nil)\n"
                      "s:setMotorReference(v)\n"
                      "local phi = s:getMotor(1)\n"
                      "phi:setPosition(42)\n"
                      "local read = phi:getPosition()\n"
                      "assert(math.abs(item:value() - read) < 1e-4, item:value())\n"
                      "s:destroy()\n"
                      "assert(item:value() == nil)\n"),
              "");
}

TEST_F(ScriptRunnerTest, HelpTextsOfClassesAndMethods) {
    EXPECT_EQ(failure("help(MOTOR.moveTo)\nhelp(GONIOMOTORCONTROL)\nhelp(MOTOR.getName)\nhelp()"), "");
    const std::string text = help();
    EXPECT_NE(
        text.find("VOID moveTo( FLOAT)\nMove the Motor to a Position\nUse:\nMotor.moveTo( dPosition)\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("GONIOMOTORCONTROL: Help for Class TIGonioMotorControl\n  VOID create(INT)\n"),
              std::string::npos);
    EXPECT_NE(text.find("LITERAL getName()\n(no help)\n"), std::string::npos);
    EXPECT_NE(text.find("Classes:\n  MOTOR\n  GONIOMOTORCONTROL\n"), std::string::npos);
}

class ScriptProgramTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::ProcessOutcome run(std::vector<std::string> args) {
        args.insert(args.begin(), LXSCRIPT_PATH);
        return testsupport::runProcess(args, dir.path());
    }
};

TEST_F(ScriptProgramTest, TheExampleScanWritesOneCsvLinePerPoint) {
    const std::string csv = dir.file("scan.csv");
    const auto r = run({"--simulated-time", kScanScript, kSimStation, csv, "theta", "0", "90", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::stringstream in(testsupport::readFile(csv));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time,daynumber,theta,phi");
    int points = 0;
    for (; std::getline(in, line); ++points) {
        double day = 0, theta = 0, phi = 0;
        char stamp[32] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%31[^,],%lf,%lf,%lf", stamp, &day, &theta, &phi), 4) << line;
        EXPECT_NEAR(theta, 10.0 * points, 0.01) << line;
        EXPECT_GT(day, 40000.0);
        EXPECT_EQ(std::string(stamp).size(), 29u) << stamp; // 2026-12-19T00:07:32.149+01:00
    }
    EXPECT_EQ(points, 10);
}

// Scripts are trusted code, but native modules never come from the working folder; --restricted
// takes away what runs programs, loads native code or reaches into the interpreter.
TEST_F(ScriptProgramTest, RestrictedScriptsCannotRunProgramsOrLoadNativeCode) {
    const std::string script = dir.write(
        "probe.lua", "print(os.execute == nil, io.popen == nil, package.loadlib == nil, debug == nil,\n"
                     "      package.cpath:find('./', 1, true) == nil, io.open ~= nil)\n");
    const auto trusted = run({script});
    ASSERT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_EQ(trusted.out, "false\tfalse\tfalse\tfalse\ttrue\ttrue\n");
    const auto restricted = run({"--restricted", script});
    ASSERT_EQ(restricted.status, 0) << restricted.err;
    EXPECT_EQ(restricted.out, "true\ttrue\ttrue\ttrue\ttrue\ttrue\n");

    const std::string native = dir.write("native.lua", "require('nosuchmodule')\n");
    const auto refused = run({"--restricted", native});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("module 'nosuchmodule' not found"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find(".so"), std::string::npos) << "no native module searched: " << refused.err;
}

TEST_F(ScriptProgramTest, AFailingScriptExitsWithOneAndItsError) {
    const std::string script = dir.write("bad.lua", "local m = MOTOR.new()\nm:init()\n");
    const auto r = run({"-e", script});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Motor not initialized. (see TIGonioMotorControl). (0x05100000)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("bad.lua:2"), std::string::npos) << r.err;
}

TEST_F(ScriptProgramTest, CommandLineErrorsAndHelp) {
    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({"--bogus", "x.lua"}).status, 2);
    EXPECT_EQ(run({dir.file("missing.lua")}).status, 1);
    const auto r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: lxscript"), std::string::npos);
    const std::string script = dir.write("help.lua", "help(MOTOR.stop)\n");
    EXPECT_NE(run({script}).out.find("VOID stop()\nMotor sofort anhalten"), std::string::npos);
}

// The display variables for one child program; the test's own are restored afterwards.
class DisplayEnvironment {
public:
    explicit DisplayEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            const char* old = std::getenv(name);
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (auto it = values.find(name); it != values.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }
    ~DisplayEnvironment() {
        for (const auto& [name, value] : saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }
    DisplayEnvironment(const DisplayEnvironment&) = delete;
    DisplayEnvironment& operator=(const DisplayEnvironment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved;
};

const std::string kDialogScript = "local s <close> = GONIOMOTORCONTROL.new(0)\n"
                                  "s:readIni(arg[1])\n"
                                  "s:hideDlg()\n"
                                  "s:showDlg()\n"
                                  "local theta = s:getMotor(0)\n"
                                  "theta:setInitOk()\n"
                                  "theta:moveToAndWait(5)\n"
                                  "s:hideDlg()\n"
                                  "s:showDlg()\n"
                                  "s:readIni(arg[1])\n"
                                  "s:showDlg()\n"
                                  "s:hideDlg()\n"
                                  "print('shown')\n";

TEST_F(ScriptProgramTest, ShowDlgShowsTheMechanicsFormOnTheOffscreenPlatform) {
#ifndef LXSCRIPT_FORMS
    GTEST_SKIP() << "lxscript is built without the forms";
#endif
    const std::string script = dir.write("dialog.lua", kDialogScript);
    DisplayEnvironment offscreen(std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"}});
    for (const bool simulatedTime : {false, true}) {
        std::vector<std::string> args = {"-e", script, kSimStation};
        if (simulatedTime)
            args.insert(args.begin(), "--simulated-time");
        const auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "shown\n");
        EXPECT_EQ(r.err.find("lxscript:"), std::string::npos) << r.err;
    }
    // A script that ends while its form is shown ends the program cleanly all the same.
    const std::string shown = "local s = GONIOMOTORCONTROL.new(0)\ns:readIni(arg[1])\ns:showDlg()\n";
    const std::vector<std::pair<std::string, int>> endings = {
        {"error('stopped here')", 1},
        {"os.exit(3)", 3},
        {"os.exit(4, true)", 4},
        {"", 0},
    };
    for (const auto& [ending, status] : endings) {
        const auto r = run({dir.write("ending.lua", shown + ending + "\n"), kSimStation});
        EXPECT_EQ(r.status, status) << ending << "\n" << r.err;
    }
}

TEST_F(ScriptProgramTest, WithoutADisplayShowDlgFailsClearlyAndTheRestRuns) {
    const std::string script = dir.write("dialog.lua", kDialogScript);
    const std::string later = dir.write("later.lua", "local s <close> = GONIOMOTORCONTROL.new(0)\n"
                                                     "s:readIni(arg[1])\n"
                                                     "s:hideDlg()\n"
                                                     "local function first(ok, e)\n"
                                                     "  return tostring(ok) .. ' ' .. e:match('[^\\n]*')\n"
                                                     "end\n"
                                                     "print(first(pcall(s.showDlg, s)))\n"
                                                     "print(first(pcall(s.showDlg, s)))\n"
                                                     "print(s:getNumberMotor())\n");
    const std::string notAvailable =
        "GONIOMOTORCONTROL.showDlg: The mechanics form is not available in this program. (0xe0000000)";
#ifdef LXSCRIPT_FORMS
    const std::string noDisplay = "GONIOMOTORCONTROL.showDlg: The mechanics form cannot be shown: no display "
                                  "can be opened (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM). (0xe0000000)";
#else
    const std::string noDisplay = notAvailable;
#endif
    struct Case {
        std::map<std::string, std::string> environment;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, notAvailable},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, notAvailable},
        // named, but none opens: a clear error instead of Qt ending the program
        {{{"QT_QPA_PLATFORM", "nosuchplatform"}}, noDisplay},
        {{{"DISPLAY", "127.0.0.1:97"}}, noDisplay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + (c.environment.empty() ? " (no variables)" : ""));
        DisplayEnvironment environment(c.environment);
        const auto r = run({"-e", script, kSimStation});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("dialog.lua:4"), std::string::npos) << r.err;

        // The script goes on after a caught failure; a second showDlg fails the same way.
        const auto next = run({"-e", later, kSimStation});
        EXPECT_EQ(next.status, 0) << next.err;
        std::stringstream lines(next.out);
        std::string first, second, count;
        std::getline(lines, first);
        std::getline(lines, second);
        std::getline(lines, count);
        EXPECT_EQ(first, "false " + c.message) << next.out;
        EXPECT_EQ(second, first);
        EXPECT_EQ(count, "2");
    }
}

} // namespace
