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
    EXPECT_EQ(line, "localtime,daynumber,theta,phi");
    int points = 0;
    for (; std::getline(in, line); ++points) {
        double day = 0, theta = 0, phi = 0;
        char stamp[32] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%23[^,],%lf,%lf,%lf", stamp, &day, &theta, &phi), 4) << line;
        EXPECT_NEAR(theta, 10.0 * points, 0.01) << line;
        EXPECT_GT(day, 40000.0);
        EXPECT_EQ(std::string(stamp).size(), 23u) << stamp;
    }
    EXPECT_EQ(points, 10);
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

} // namespace
