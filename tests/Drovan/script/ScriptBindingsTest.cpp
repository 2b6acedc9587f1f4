// The script classes "MOTOR" and "GONIOMOTORCONTROL": their tables as registered, and their
// handlers over argument arrays on a motor set of simulated axes.
#include "Drovan/DrovanPackage.h"
#include "Drovan/core/GonioMotorControl.h"
#include "Drovan/script/MechanikFormHooks.h"
#include "services/TIUserBasic.h"
#include "services/TIVariable.h"
#include "services/TLanguage.h"
#include "services/TStatistikBasicVector.h"
#include "tests/Drovan/core/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using testsupport::thrownCode;

// Holds one call of the registration callback. The texts are copied into strings, so the record
// does not depend on how long the caller's pointers stay valid.
struct Registered {
    std::string name, help;
    int methods;
};
// The callback is a plain function that can capture nothing, so it collects its records here; a
// test clears the list before it registers.
std::vector<Registered> registered;
void recordClass(const char* name, const char* help, int methods) {
    registered.push_back({name, help, methods});
}

// Runs useDll on each lookup, so a test finds its class whatever ran before it, even when it runs
// alone. A null callback means that nobody is told of the registration. An unknown name throws,
// which spares the callers a null check.
const lx::script::ClassDescription& registeredClass(const char* name) {
    Drovan::useDll(nullptr);
    const auto* description = lx::script::findRegisteredClass(name);
    if (!description)
        throw std::runtime_error(std::string("class not registered: ") + name);
    return *description;
}

// Finds the entry by its exact signature text, blanks included: "INT  getDirection( )" needs both
// blanks after INT. A mistyped signature throws here and does not end in a call through a null
// pointer.
TIUserBasicHandler handler(const char* className, const std::string& signature) {
    for (const auto& m : registeredClass(className).methods)
        if (m.cpSignature == signature)
            return m.handler;
    throw std::runtime_error("no method " + signature);
}

// Calls a handler the way the interpreter does: object, result, parameters.
void call(const char* className, const std::string& signature, TIVariable& self, TIVariable& result,
          std::vector<TIVariable*> parameters = {}) {
    // The object is args[0], the result args[1], and the script's parameters follow from args[2].
    // For moveTo the target is therefore args[2], and getMinMaxNormPosSpeed fills args[2] to
    // args[7].
    std::vector<TIVariable*> args{&self, &result};
    args.insert(args.end(), parameters.begin(), parameters.end());
    handler(className, signature)(args.data());
}

TEST(ScriptTables, UseDllRegistersBothClassesThroughTheCallback) {
    registered.clear();
    // The callback travels as a void pointer, so the compiler cannot check its type. The
    // parameters of recordClass must stay in step with the way useDll calls it.
    Drovan::useDll(reinterpret_cast<void*>(&recordClass));
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0].name, "MOTOR");
    EXPECT_EQ(registered[0].help, "Help for Class TIMotor");
    // The 21 and 9 methods reported here are the lengths of the two tables compared entry by entry
    // in the next test; a new handler changes both places.
    EXPECT_EQ(registered[0].methods, 21);
    EXPECT_EQ(registered[1].name, "GONIOMOTORCONTROL");
    EXPECT_EQ(registered[1].help, "Help for Class TIGonioMotorControl");
    EXPECT_EQ(registered[1].methods, 9);
}

// Entries are compared by position, so the order of the tables counts as well as the wording, the
// blanks and the line ends. Reordering methods or tidying a help text fails here.
TEST(ScriptTables, SignaturesAndHelpTextsAreExactlyTheSystems) {
    struct Entry {
        const char* signature;
        const char* help; // null: none
    };
    const std::vector<Entry> motor = {
        {"VOID create()",
         "Create a Motor or Use a Motor in a new Context\r\nMOTOR Variable( IniFile, iId) or\r\nMOTOR "
         "Variable( refMotor) \r\n"},
        {"VOID destroy()",
         "Destroy with: \"destroy(Variable)\"\r\nAutomatic Destroy on the End of a {}-Range.\r\n"},
        {"VOID readIni(LITERAL)", "Read / Write of Motor IniFile"},
        {"VOID writeIni(LITERAL,LITERAL)", "Read / Write of Motor IniFile"},
        {"VOID stop()", "Motor sofort anhalten"},
        {"VOID init()", "Init a Motor\r\nMotor.init()\r\n"},
        {"VOID setInitOk()", "Set the init flag to 1\r\nMotor.setInitOk()\r\n"},
        {"VOID moveTo( FLOAT)", "Move the Motor to a Position\r\nUse:\r\nMotor.moveTo( dPosition)\r\n"},
        {"VOID moveToAndWait( FLOAT)", "Move the motor to a position and wait for end of "
                                       "move\r\nUse:\r\nMotor.moveToAndWait( dPosition)\r\n"},
        {"VOID move( FLOAT)", "Move the Motor with a rel. increment\r\nUse:\r\nMotor.moveTo( dInc)\r\n"},
        {"VOID moveAndWait( FLOAT)", "Move the Motor with a rel. increment and wait for end of "
                                     "move\r\nUse:\r\nMotor.moveToAndWait( dInc)\r\n"},
        {"VOID setDirection( INT)", "Set the move direction.\r\nUse:\r\nMotor.setDirection( iDirection)\r\n"},
        {"INT  getDirection( )",
         "Get the actual move direction.\r\nUse:\r\niDirection = Motor.getDirection()\r\n"},
        {"VOID setSpeed( FLOAT)", "Set the movement speed (0..100).\r\nUse:\r\nMotor.setSpeed( dSpeed)\r\n"},
        {"FLOAT getSpeed( )", "Get the movement speed.\r\nUse:\r\ndSpeed = Motor.getSpeed( )\r\n"},
        {"INT  isMotorOn( )",
         "Return 1 if the motor is moving.\r\nUse:\r\niIsMoveing = Motor.isMotorOn( )\r\n"},
        {"VOID setPosition( FLOAT)",
         "Set the act. motor position.\r\nUse:\r\nMotor.setPosition( dPosition)\r\n"},
        {"FLOAT getPosition( )",
         "Get the act. motor position.\r\nUse:\r\ndPosition = Motor.getPosition( )\r\n"},
        {"VOID resetPosition( )", "Reset the act. motor position.\r\nUse:\r\nMotor.resetPosition( )\r\n"},
        {"VOID getMinMaxNormPosSpeed(FLOAT,FLOAT,FLOAT,FLOAT,FLOAT,FLOAT)",
         "Die Funktion gibt in der Reihenfolge der Argumente zurück:\r\nMinimale, maximale, Normposition, "
         "minimale, "
         "maximale, Normgeschwindigkeit"},
        {"LITERAL getName()", nullptr},
    };
    // Two entries of the set's table, getMotor and setMotorReference, carry this same text.
    const char* motorHelp = "Get the reference of a motor for use in MOTOR.\r\nUse:\r\nMOTOR Motor\r\nMotor "
                            "= gonioMotorControl.getMotor( 0)\r\n";
    const std::vector<Entry> set = {
        {"VOID create(INT)", "GonioMotorControl Variable()"},
        {"VOID destroy()",
         "Explizites Löschen der Variablen mit: \"destroy(Variable)\"\r\nImplizites Löschen am "
         "nächsten Blockende.\r\n"},
        {"VOID readIni(LITERAL)", "Read / Write of Photometer IniFile"},
        {"VOID writeIni(LITERAL,LITERAL)", "Read / Write of Photometer IniFile"},
        {"VOID showDlg()", "Show/Hide the Dialog for control and investigation purpose"},
        {"VOID hideDlg()", "Show/Hide the Dialog for control and investigation purpose"},
        {"INT getNumberMotor()", nullptr},
        {"MOTOR getMotor( INT)", motorHelp},
        {"VOID setMotorReference(STATISTICVECTOR)", motorHelp},
    };
    for (const auto& [name, expected] : {std::pair{"MOTOR", &motor}, std::pair{"GONIOMOTORCONTROL", &set}}) {
        const auto& methods = registeredClass(name).methods;
        // An assertion and not an expectation, because the loop indexes the expected list with the
        // same i and would run past its end if the table had grown.
        ASSERT_EQ(methods.size(), expected->size()) << name;
        for (size_t i = 0; i < methods.size(); ++i) {
            SCOPED_TRACE(std::string(name) + " entry " + std::to_string(i));
            EXPECT_STREQ(methods[i].cpSignature, (*expected)[i].signature);
            EXPECT_NE(methods[i].handler, nullptr);
            // A null help is checked as a null pointer, which keeps an entry without help distinct
            // from one with an empty text.
            if ((*expected)[i].help)
                EXPECT_STREQ(methods[i].cpHelp, (*expected)[i].help);
            else
                EXPECT_EQ(methods[i].cpHelp, nullptr);
        }
    }
}

// A motor set of simulated axes without noise in a temporary folder, on the manual clock.
class ScriptHandlers : public ::testing::Test {
protected:
    // The error state and the language are shared by the whole program, so both are reset first;
    // the messages compared below are English. The set must be created before readIni, which fails
    // on a variable that holds none.
    void SetUp() override {
        lx::deleteError();
        TLanguage::setEnglisch();
        setFile = writeSet(2);
        call("GONIOMOTORCONTROL", "VOID create(INT)", set, result, {&zero});
        readIni(setFile);
    }
    // The set goes while the hooks are still installed, since dropping a set hides and destroys
    // its form through them. Some tests have already destroyed the set, so destroy must also
    // accept a variable that was emptied before.
    void TearDown() override {
        call("GONIOMOTORCONTROL", "VOID destroy()", set, result);
        lx::script::vSetMechanikFormHooks({});
        lx::deleteError();
    }

    // Writes one file per axis and a set file that names them, and returns the path of the set
    // file. Sections and names count from 0, while key ids and devices count from 1: the second
    // axis is section Motor1, file axis1.ini, keys of id 2 and Device=2. A later call for more
    // axes rewrites the first files with the same content.
    std::string writeSet(int axes) {
        std::string text = "[Number]\nNumber=" + std::to_string(axes) + "\n";
        for (int i = 0; i < axes; ++i) {
            const std::string file = "axis" + std::to_string(i) + ".ini";
            dir.write(file, testsupport::axisKeys(i + 1, {{"NAME", "axis" + std::to_string(i)}}));
            text += "[Motor" + std::to_string(i) + "]\nClass=TSimMotor\nIniFile=" + file +
                    "\nDevice=" + std::to_string(i + 1) + "\n";
        }
        return dir.write("set" + std::to_string(axes) + ".ini", text);
    }
    void readIni(const std::string& file) {
        TIVariable name("LITERAL");
        name.setContent(file.c_str());
        call("GONIOMOTORCONTROL", "VOID readIni(LITERAL)", set, result, {&name});
    }
    // Stores a reference to the axis in the given MOTOR variable. The index is cast to long
    // because an INT variable keeps its content as a long.
    void fetchMotor(int index, TIVariable& motor) {
        TIVariable i("INT");
        i.setContent(static_cast<long>(index));
        call("GONIOMOTORCONTROL", "MOTOR getMotor( INT)", set, motor, {&i});
    }
    // The content of a set variable is a slot that holds the pointer to the set, hence the double
    // indirection. The variable must hold a set. Fetch the axis again after each readIni, which
    // deletes the axes the earlier pointers refer to.
    TMotor* axis(int index) {
        return static_cast<TGonioMotorControl*>(*static_cast<void**>(set.getContent()))->GetMotor(index);
    }
    // Returns the code of the error the handler throws, or 0 if it throws none. The result goes to
    // a throwaway variable, so this suits checks of success or refusal and not of returned values.
    unsigned long motorCall(const std::string& signature, TIVariable& motor,
                            std::vector<TIVariable*> parameters = {}) {
        TIVariable out("VOID");
        return thrownCode([&] { call("MOTOR", signature, motor, out, parameters); });
    }

    testsupport::TempDir dir;
    testsupport::ManualClock clock;
    std::string setFile;
    TIVariable set{"GONIOMOTORCONTROL"};
    TIVariable result{"VOID"};
    // Serves as the argument of create(INT) and is used just as its constructor leaves it.
    TIVariable zero{"INT"};
};

struct FloatVariable : TIVariable {
    explicit FloatVariable(double value) : TIVariable("FLOAT") { setContent(value); }
};

TEST_F(ScriptHandlers, FloatParametersAndResultsPassThroughSinglePrecision) {
    TIVariable motor("MOTOR");
    fetchMotor(0, motor);
    call("MOTOR", "VOID setInitOk()", motor, result);
    // This value has more digits than a float can hold; floats near 12 lie about 0.000001 apart.
    // The axis therefore ends at the nearest float, and the two checks below tell that position
    // from the double that was passed in.
    FloatVariable target(12.3456789);
    call("MOTOR", "VOID moveToAndWait( FLOAT)", motor, result, {&target});
    EXPECT_DOUBLE_EQ(axis(0)->GetPosition(), static_cast<double>(12.3456789f));
    EXPECT_NE(axis(0)->GetPosition(), 12.3456789);

    TIVariable position("FLOAT");
    call("MOTOR", "FLOAT getPosition( )", motor, position);
    // The variable stores a double, but the getter narrows the position to float on its way there,
    // so the expected value takes the same detour.
    EXPECT_EQ(*static_cast<double*>(position.getContent()),
              static_cast<double>(static_cast<float>(axis(0)->GetPosition())));
}

TEST_F(ScriptHandlers, GetMinMaxNormPosSpeedFillsItsSixParametersAtFullPrecision) {
    TIVariable motor("MOTOR");
    fetchMotor(1, motor);
    TIVariable p[6] = {TIVariable("FLOAT"), TIVariable("FLOAT"), TIVariable("FLOAT"),
                       TIVariable("FLOAT"), TIVariable("FLOAT"), TIVariable("FLOAT")};
    call("MOTOR", "VOID getMinMaxNormPosSpeed(FLOAT,FLOAT,FLOAT,FLOAT,FLOAT,FLOAT)", motor, result,
         {&p[0], &p[1], &p[2], &p[3], &p[4], &p[5]});
    // In order: minimum, maximum and norm position, then minimum, maximum and norm speed. The 0.1
    // is the telling entry: passed through a float it would come back as about 0.1000000015 and
    // fail the exact comparison.
    const double expected[6] = {-100, 100, 0, 0.1, 10, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(*static_cast<double*>(p[i].getContent()), expected[i]) << i;
}

TEST_F(ScriptHandlers, GetMotorBeyondTheSetThrowsIndexOutOfRange) {
    // Replaces the set of two from SetUp by one of six. Index 5 is then the last valid one and 6
    // the first beyond it.
    readIni(writeSet(6));
    TIVariable last("MOTOR");
    fetchMotor(5, last);
    TIVariable six("INT"), motor("MOTOR");
    six.setContent(6L);
    EXPECT_EQ(thrownCode([&] { call("GONIOMOTORCONTROL", "MOTOR getMotor( INT)", set, motor, {&six}); }),
              lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Index out of range");
}

// Every INT parameter takes the int range, every FLOAT parameter of MOTOR the single-precision
// range: a value beyond is refused before it reaches the axis or the set, never cut.
TEST_F(ScriptHandlers, ParametersBeyondTheirRangeAreRefusedNotCut) {
    TIVariable motor("MOTOR");
    fetchMotor(0, motor);
    call("MOTOR", "VOID setInitOk()", motor, result);
    struct Case {
        const char* className;
        const char* signature;
        const char* type;
        double value; // stored as a long for INT
        const char* message;
    };
    // Several values are chosen so that cutting them to 32 bits would give a plausible argument:
    // 4294967296 would become motor 0, -4294967295 motor 1 and 4294967297 direction 1. Without the
    // range check those calls would quietly act on the wrong axis or direction.
    const std::vector<Case> cases = {
        {"GONIOMOTORCONTROL", "MOTOR getMotor( INT)", "INT", 4294967296.0,
         "getMotor(): argument 4294967296 out of range (-2147483648 to 2147483647)"},
        {"GONIOMOTORCONTROL", "MOTOR getMotor( INT)", "INT", -4294967295.0,
         "getMotor(): argument -4294967295 out of range (-2147483648 to 2147483647)"},
        {"GONIOMOTORCONTROL", "MOTOR getMotor( INT)", "INT", 2147483648.0,
         "getMotor(): argument 2147483648 out of range (-2147483648 to 2147483647)"},
        {"GONIOMOTORCONTROL", "VOID create(INT)", "INT", -2147483649.0,
         "create(): argument -2147483649 out of range (-2147483648 to 2147483647)"},
        {"MOTOR", "VOID setDirection( INT)", "INT", 4294967297.0,
         "setDirection(): argument 4294967297 out of range (-2147483648 to 2147483647)"},
        {"MOTOR", "VOID moveTo( FLOAT)", "FLOAT", 1e300,
         "moveTo(): argument 1e+300 out of range (-3.40282e+38 to 3.40282e+38)"},
        {"MOTOR", "VOID moveToAndWait( FLOAT)", "FLOAT", -1e39,
         "moveToAndWait(): argument -1e+39 out of range (-3.40282e+38 to 3.40282e+38)"},
        {"MOTOR", "VOID move( FLOAT)", "FLOAT", 1e39,
         "move(): argument 1e+39 out of range (-3.40282e+38 to 3.40282e+38)"},
        {"MOTOR", "VOID moveAndWait( FLOAT)", "FLOAT", 1e39,
         "moveAndWait(): argument 1e+39 out of range (-3.40282e+38 to 3.40282e+38)"},
        {"MOTOR", "VOID setSpeed( FLOAT)", "FLOAT", 1e39,
         "setSpeed(): argument 1e+39 out of range (-3.40282e+38 to 3.40282e+38)"},
        {"MOTOR", "VOID setPosition( FLOAT)", "FLOAT", 1e39,
         "setPosition(): argument 1e+39 out of range (-3.40282e+38 to 3.40282e+38)"},
    };
    // Position 3 and direction -1 differ from what a cut argument would leave behind, so a call
    // that slipped through shows in the checks after the loop.
    axis(0)->SetPosition(3);
    axis(0)->SetDirection(-1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        // getMotor delivers a MOTOR, so the calls on the set get a result variable of that type;
        // create is refused before its result matters.
        TIVariable parameter(c.type), out(c.className == std::string("MOTOR") ? "VOID" : "MOTOR");
        if (c.type == std::string("INT"))
            parameter.setContent(static_cast<long>(c.value));
        else
            parameter.setContent(c.value);
        TIVariable& self = c.className == std::string("MOTOR") ? motor : set;
        EXPECT_EQ(thrownCode([&] { call(c.className, c.signature, self, out, {&parameter}); }),
                  lx::kErrConfig);
        EXPECT_EQ(lx::errorMessage(), c.message);
        // Stops the test here if no location was recorded, because front() on an empty list is
        // undefined.
        ASSERT_FALSE(lx::errorLocations().empty());
        EXPECT_EQ(lx::errorLocations().front().file,
                  c.className == std::string("MOTOR") ? "TIMotor" : "TIGonioMotorControl");
        // Clears message and locations, so the next case cannot pass on what this one left.
        lx::deleteError();
    }
    // Nothing reached the axis, and the refused create kept the set and its axes.
    EXPECT_EQ(axis(0)->GetPosition(), 3);
    EXPECT_EQ(axis(0)->GetDirection(), -1);
    EXPECT_FALSE(axis(0)->IsMotorOn());
    // This reference was fetched before the refused create. That it still works shows that the set
    // behind it was not replaced.
    EXPECT_EQ(motorCall("VOID setInitOk()", motor), 0u);

    // The ends of the ranges are taken.
    TIVariable low("INT"), motorOut("MOTOR");
    // The lowest int passes the range check and fails only in the set's own index check, which the
    // different message proves.
    low.setContent(static_cast<long>(std::numeric_limits<int>::min()));
    EXPECT_EQ(thrownCode([&] { call("GONIOMOTORCONTROL", "MOTOR getMotor( INT)", set, motorOut, {&low}); }),
              lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Index out of range");
    TIVariable one("INT");
    one.setContent(1L);
    EXPECT_EQ(motorCall("VOID setDirection( INT)", motor, {&one}), 0u);
    EXPECT_EQ(axis(0)->GetDirection(), 1);
    // The largest float is still a valid argument. The axis then refuses it because it lies beyond
    // its limit of 100, and the handler does not turn that refusal into an error.
    FloatVariable biggest(std::numeric_limits<float>::max());
    EXPECT_EQ(motorCall("VOID moveTo( FLOAT)", motor, {&biggest}), 0u)
        << "outside the limits: refused, no error";
    EXPECT_FALSE(axis(0)->IsMotorOn());
}

// A FLOAT variable's long view of a value no long holds is held at the range, 0 for NaN.
TEST(ScriptVariables, TheLongViewOfAFloatNeverOverflows) {
    // Values inside the range lose their fraction towards zero, so -2.9 becomes -2. The last entry
    // is exactly the smallest 64-bit long and must come through unchanged; infinities end at the
    // bounds like any other value that is too large.
    const std::vector<std::pair<double, long>> cases = {
        {2.9, 2},
        {-2.9, -2},
        {1e300, std::numeric_limits<long>::max()},
        {-1e300, std::numeric_limits<long>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<long>::max()},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<long>::min()},
        {std::nan(""), 0},
        {-9223372036854775808.0, std::numeric_limits<long>::min()},
    };
    for (const auto& [value, expected] : cases) {
        // The variable is declared INT but given a double, which makes setContent do the
        // conversion whose result is read back as a long.
        TIVariable v("INT");
        v.setContent(value);
        EXPECT_EQ(*static_cast<long*>(v.getContent()), expected) << value;
    }
}

TEST_F(ScriptHandlers, AMotorVariableWithoutAxisFailsWithTheBilingualErrorInEveryHandler) {
    TIVariable motor("MOTOR");
    // create() without parameters leaves a MOTOR variable that refers to no axis. The handlers
    // listed below must notice this before they use the axis.
    call("MOTOR", "VOID create()", motor, result);
    FloatVariable f(1);
    TIVariable i("INT");
    i.setContent(1L);
    TIVariable out[6] = {TIVariable("FLOAT"), TIVariable("FLOAT"), TIVariable("FLOAT"),
                         TIVariable("FLOAT"), TIVariable("FLOAT"), TIVariable("FLOAT")};
    const std::vector<std::pair<std::string, std::vector<TIVariable*>>> calls = {
        {"VOID init()", {}},
        {"VOID setInitOk()", {}},
        {"VOID moveTo( FLOAT)", {&f}},
        {"VOID moveToAndWait( FLOAT)", {&f}},
        {"VOID move( FLOAT)", {&f}},
        {"VOID moveAndWait( FLOAT)", {&f}},
        {"VOID setDirection( INT)", {&i}},
        {"INT  getDirection( )", {}},
        {"VOID setSpeed( FLOAT)", {&f}},
        {"FLOAT getSpeed( )", {}},
        {"INT  isMotorOn( )", {}},
        {"VOID setPosition( FLOAT)", {&f}},
        {"FLOAT getPosition( )", {}},
        {"VOID resetPosition( )", {}},
        // these three called the axis unchecked
        {"VOID stop()", {}},
        {"LITERAL getName()", {}},
        {"VOID getMinMaxNormPosSpeed(FLOAT,FLOAT,FLOAT,FLOAT,FLOAT,FLOAT)",
         {&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]}},
    };
    for (const auto& [signature, parameters] : calls) {
        EXPECT_EQ(motorCall(signature, motor, parameters), lx::kErrConfig) << signature;
        EXPECT_EQ(lx::errorMessage(), "Motor not initialized. (see TIGonioMotorControl).") << signature;
        ASSERT_FALSE(lx::errorLocations().empty());
        EXPECT_EQ(lx::errorLocations().front().file, "TIMotor");
    }
    // The text is chosen by the language in force when the error is raised. The switch need not be
    // undone here, since SetUp selects English again.
    TLanguage::setDeutsch();
    EXPECT_EQ(motorCall("VOID init()", motor), lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Motor wurde nicht initalisiert. (siehe TIGonioMotorControl).");
}

TEST_F(ScriptHandlers, ReadIniTwiceRebuildsTheAxesAndOlderReferencesNeverReachTheDeletedOnes) {
    TIVariable before("MOTOR");
    fetchMotor(0, before);
    TStatistikBasicVector vector;
    auto& rows = vector.Add().GetResults();
    rows.resize(1);
    // A plain item stands before the motor item, so setMotorReference has to pass over entries
    // that take no reference. The motor item carries number 1 and is tied to axis(1).
    rows[0].push_back(std::make_unique<TResultItem>());
    rows[0].push_back(std::make_unique<TResultCutMotor>(1));
    // The row keeps ownership; this pointer stays good as long as the rows are left alone.
    auto* cut = static_cast<TResultCutMotor*>(rows[0][1].get());
    TIVariable statistics("STATISTICVECTOR");
    statistics.setContent(static_cast<void*>(&vector));
    call("GONIOMOTORCONTROL", "VOID setMotorReference(STATISTICVECTOR)", set, result, {&statistics});
    axis(1)->SetPosition(7.5);
    axis(1)->GetPosition();
    EXPECT_EQ(cut->dGetValue(), axis(1)->GetPosition());

    // Reading the same file again deletes the axes and builds new ones. The old script reference
    // must now fail with an error, and the statistics item must report no reference and NaN,
    // without touching the deleted axis.
    readIni(setFile);
    EXPECT_EQ(motorCall("VOID setInitOk()", before), lx::kErrConfig);
    EXPECT_FALSE(cut->bHasReference());
    EXPECT_TRUE(std::isnan(cut->dGetValue()));

    TIVariable after("MOTOR");
    fetchMotor(0, after);
    EXPECT_EQ(motorCall("VOID setInitOk()", after), 0u);
    // Destroying the set cuts off even the fresh reference, so a MOTOR variable may outlive its
    // axis but can no longer drive it.
    call("GONIOMOTORCONTROL", "VOID destroy()", set, result);
    EXPECT_EQ(motorCall("VOID setInitOk()", after), lx::kErrConfig);
}

TEST_F(ScriptHandlers, SetMotorReferenceRefusesAnInvalidMotorNumber) {
    TStatistikBasicVector vector;
    auto& rows = vector.Add().GetResults();
    rows.resize(1);
    // The set holds axes 0 and 1, so number 2 is the first that is invalid.
    rows[0].push_back(std::make_unique<TResultCutMotor>(2));
    TIVariable statistics("STATISTICVECTOR");
    statistics.setContent(static_cast<void*>(&vector));
    EXPECT_EQ(thrownCode([&] {
                  call("GONIOMOTORCONTROL", "VOID setMotorReference(STATISTICVECTOR)", set, result,
                       {&statistics});
              }),
              lx::kErrConfig);
    EXPECT_EQ(lx::errorMessage(), "Index out of range");
}

TEST_F(ScriptHandlers, GetNameHandsOverACopyThatOutlivesTheAxis) {
    TIVariable motor("MOTOR"), name("LITERAL");
    fetchMotor(1, motor);
    call("MOTOR", "LITERAL getName()", motor, name);
    // The axis is gone before the name is read. A handler that handed out the axis's own buffer
    // would leave a dangling pointer here.
    call("GONIOMOTORCONTROL", "VOID destroy()", set, result);
    EXPECT_STREQ(*static_cast<const char**>(name.getContent()), "axis1");
}

TEST_F(ScriptHandlers, ASetVariableThatHoldsNoSetFailsClearly) {
    // This variable never went through create, so it holds no set, and each handler in the list
    // must say so before it uses one.
    TIVariable empty("GONIOMOTORCONTROL"), i("INT"), file("LITERAL");
    i.setContent(0L);
    file.setContent(setFile.c_str());
    const std::vector<std::pair<std::string, std::vector<TIVariable*>>> calls = {
        {"VOID readIni(LITERAL)", {&file}}, {"VOID showDlg()", {}},         {"VOID hideDlg()", {}},
        {"INT getNumberMotor()", {}},       {"MOTOR getMotor( INT)", {&i}},
    };
    for (const auto& entry : calls) {
        const std::string& signature = entry.first;
        EXPECT_EQ(thrownCode([&] { call("GONIOMOTORCONTROL", signature, empty, result, entry.second); }),
                  lx::kErrConfig)
            << signature;
        EXPECT_EQ(lx::errorMessage(), "Motor set not created. (see GONIOMOTORCONTROL create).");
    }
}

TEST_F(ScriptHandlers, ReadIniOfAMissingFileFailsWithTheConfigurationFileError) {
    TIVariable file("LITERAL");
    file.setContent(dir.file("missing.ini").c_str());
    // Only the fact of an error and the words "not found" are checked, which leaves the exact code
    // and the rest of the text open.
    EXPECT_NE(thrownCode([&] { call("GONIOMOTORCONTROL", "VOID readIni(LITERAL)", set, result, {&file}); }),
              0u);
    EXPECT_NE(lx::errorMessage().find("not found"), std::string::npos);
}

// The mechanics form as the forms library reaches it: records what the set asks of it.
struct FormJournal {
    std::vector<std::string> calls;
    int axes = -1;
};
// Lives outside the fixture so that the hooks can write to it without capturing anything;
// installRecordingForms empties it.
FormJournal journal;
TMechanikForm* const kForm = reinterpret_cast<TMechanikForm*>(0x1000);

void installRecordingForms() {
    journal = {};
    lx::script::MechanikFormHooks hooks;
    hooks.create = [] {
        journal.calls.push_back("create");
        return kForm;
    };
    // Records just the number of axes and keeps none of the pointers, which become invalid when
    // the set is rebuilt.
    hooks.setMotors = [](TMechanikForm*, int count, TMotor**) {
        journal.calls.push_back("setMotors " + std::to_string(count));
    };
    hooks.show = [](TMechanikForm*) { journal.calls.push_back("show"); };
    hooks.hide = [](TMechanikForm*) { journal.calls.push_back("hide"); };
    hooks.destroy = [](TMechanikForm*) { journal.calls.push_back("destroy"); };
    lx::script::vSetMechanikFormHooks(hooks);
}

// No hooks are installed here. Hiding is harmless as long as no form exists, whereas showing needs
// to create one and therefore raises the general error.
TEST_F(ScriptHandlers, HideDlgBeforeShowDlgDoesNothingAndShowDlgWithoutFormsFailsClearly) {
    EXPECT_EQ(thrownCode([&] { call("GONIOMOTORCONTROL", "VOID hideDlg()", set, result); }), 0u);
    EXPECT_EQ(thrownCode([&] { call("GONIOMOTORCONTROL", "VOID showDlg()", set, result); }), lx::kErrGeneral);
    EXPECT_EQ(lx::errorMessage(), "The mechanics form is not available in this program.");
}

TEST_F(ScriptHandlers, TheFormIsReusedFollowsRebuildsAndGoesWithItsSet) {
    installRecordingForms();
    call("GONIOMOTORCONTROL", "VOID showDlg()", set, result);
    call("GONIOMOTORCONTROL", "VOID showDlg()", set, result);
    call("GONIOMOTORCONTROL", "VOID hideDlg()", set, result);
    // The rebuild reports 0 axes to the form before it reports the 2 new ones, so the form is not
    // left with pointers to deleted axes.
    readIni(setFile);
    // Creating anew in a variable that already holds a set drops the old set, and its form goes
    // with it: axes taken away, then hidden, then destroyed.
    call("GONIOMOTORCONTROL", "VOID create(INT)", set, result, {&zero});
    // The first showDlg gives create, setMotors 2 and show; the second repeats only the last two,
    // as the form is reused. Then follow one hide, the two setMotors of the rebuild and the three
    // calls that end the old set.
    EXPECT_EQ(journal.calls,
              (std::vector<std::string>{"create", "setMotors 2", "show", "setMotors 2", "show", "hide",
                                        "setMotors 0", "setMotors 2", "setMotors 0", "hide", "destroy"}));
}

} // namespace
