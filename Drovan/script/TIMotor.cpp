/*
 * Lets scripts drive one axis through a MOTOR variable that borrows its pointer from a motor set
 * and never owns it. A handler that needs the axis looks it up with motorOf on each call, narrows
 * the script's parameters, forwards to TMotor and writes results back into the arguments. Pointer
 * and lifetime token come from getMotor of GONIOMOTORCONTROL; once that set is reloaded or
 * destroyed, axis calls throw until the script fetches the motor again.
 */
#include "Drovan/script/TIMotor.h"

#include "Drovan/core/Mechanic.h"
#include "Drovan/script/ScriptArguments.h"
#include "services/TIVariable.h"
#include "services/TLanguage.h"
#include "services/lxexception.h"

#include <string>

namespace {

constexpr const char* kUnit = "TIMotor";

// FLOAT parameters and results of the axis pass through single precision.
using lx::script::dSingle;
using lx::script::dSingleArgument;
using lx::script::iIntArgument;

// Repeats the lifetime check for each handler call. The reference must not be kept beyond the
// handler, since a later script statement may reload the set.
TMotor& motor(TIVariable** args) {
    return TIMotor::motorOf(args[0]);
}

// Only empties the variable and deletes nothing: the axis belongs to its motor set, and other
// MOTOR variables may point at it.
void create(TIVariable** args) {
    args[0]->setContent(static_cast<void*>(nullptr));
}
void destroy(TIVariable** args) {
    args[0]->setContent(static_cast<void*>(nullptr));
}
void readIni(TIVariable**) {}
void writeIni(TIVariable**) {}
// Stopping needs a live reference as well: after readIni on the set, an older MOTOR variable
// throws here and the axis gets no stop command.
void stop(TIVariable** args) {
    motor(args).Stop();
}
void init(TIVariable** args) {
    motor(args).Init(0);
}
void setInitOk(TIVariable** args) {
    motor(args).SetInitOk(1);
}
// A script's 0.1 reaches the axis as about 0.1000000015, the nearest single-precision value. A
// finite value such as 1e39 throws before MoveTo is called, so no motion starts.
void moveTo(TIVariable** args) {
    motor(args).MoveTo(dSingleArgument(args, 2, "moveTo", kUnit, __LINE__));
}
void moveToAndWait(TIVariable** args) {
    motor(args).MoveToAndWait(dSingleArgument(args, 2, "moveToAndWait", kUnit, __LINE__));
}
void move(TIVariable** args) {
    motor(args).Move(dSingleArgument(args, 2, "move", kUnit, __LINE__));
}
void moveAndWait(TIVariable** args) {
    motor(args).MoveAndWait(dSingleArgument(args, 2, "moveAndWait", kUnit, __LINE__));
}
// The argument is checked only for fitting an int; which numbers count as directions is not tested
// here.
void setDirection(TIVariable** args) {
    motor(args).SetDirection(iIntArgument(args, 2, "setDirection", kUnit, __LINE__));
}
void getDirection(TIVariable** args) {
    // Widened because the interpreter keeps an INT as a long, and iIntArgument later reads it back
    // through a long pointer.
    args[1]->setContent(static_cast<long>(motor(args).GetDirection()));
}
void setSpeed(TIVariable** args) {
    motor(args).SetSpeed(dSingleArgument(args, 2, "setSpeed", kUnit, __LINE__));
}
void getSpeed(TIVariable** args) {
    // Results have no range error: a finite value beyond single precision reaches the script as an
    // infinity, whereas setSpeed would refuse it as an argument.
    args[1]->setContent(dSingle(motor(args).GetSpeed()));
}
void isMotorOn(TIVariable** args) {
    args[1]->setContent(static_cast<long>(motor(args).IsMotorOn()));
}
void setPosition(TIVariable** args) {
    motor(args).SetPosition(dSingleArgument(args, 2, "setPosition", kUnit, __LINE__));
}
void getPosition(TIVariable** args) {
    // Rounding makes exact comparison in scripts unreliable: an axis at 123.456 reads as about
    // 123.4560013.
    args[1]->setContent(dSingle(motor(args).GetPosition()));
}
void resetPosition(TIVariable** args) {
    motor(args).ResetPosition();
}

// Six results do not fit the single result slot args[1], so they go into the caller's own
// variables, args[2] to args[7]. They are stored without dSingle, so a limit can differ in its
// last digits from the same value read through getPosition.
void getMinMaxNormPosSpeed(TIVariable** args) {
    TMotor& m = motor(args);
    args[2]->setContent(m.GetMinToMove());
    args[3]->setContent(m.GetMaxToMove());
    args[4]->setContent(m.dGetNormPosition());
    args[5]->setContent(m.dGetMinSpeed());
    args[6]->setContent(m.dGetMaxSpeed());
    args[7]->setContent(m.dGetNormSpeed());
}

void getName(TIVariable** args) {
    std::string name;
    motor(args).vGetName(name);
    args[1]->setContent(name.c_str()); // the variable keeps its own copy
}

constexpr const char* kIniHelp = "Read / Write of Motor IniFile";

// The prototype text and its handler must agree: the result goes to args[1] in the declared type,
// and parameters are read from args[2] on. The null row marks the end of the table.
const TIUserBasicMethod kMethods[] = {
    {"VOID create()", create,
     "Create a Motor or Use a Motor in a new Context\r\nMOTOR Variable( IniFile, iId) or\r\nMOTOR Variable( "
     "refMotor) \r\n"},
    {"VOID destroy()", destroy,
     "Destroy with: \"destroy(Variable)\"\r\nAutomatic Destroy on the End of a {}-Range.\r\n"},
    {"VOID readIni(LITERAL)", readIni, kIniHelp},
    {"VOID writeIni(LITERAL,LITERAL)", writeIni, kIniHelp},
    {"VOID stop()", stop, "Motor sofort anhalten"},
    {"VOID init()", init, "Init a Motor\r\nMotor.init()\r\n"},
    {"VOID setInitOk()", setInitOk, "Set the init flag to 1\r\nMotor.setInitOk()\r\n"},
    {"VOID moveTo( FLOAT)", moveTo, "Move the Motor to a Position\r\nUse:\r\nMotor.moveTo( dPosition)\r\n"},
    {"VOID moveToAndWait( FLOAT)", moveToAndWait,
     "Move the motor to a position and wait for end of move\r\nUse:\r\nMotor.moveToAndWait( dPosition)\r\n"},
    {"VOID move( FLOAT)", move, "Move the Motor with a rel. increment\r\nUse:\r\nMotor.moveTo( dInc)\r\n"},
    {"VOID moveAndWait( FLOAT)", moveAndWait,
     "Move the Motor with a rel. increment and wait for end of move\r\nUse:\r\nMotor.moveToAndWait( "
     "dInc)\r\n"},
    {"VOID setDirection( INT)", setDirection,
     "Set the move direction.\r\nUse:\r\nMotor.setDirection( iDirection)\r\n"},
    {"INT  getDirection( )", getDirection,
     "Get the actual move direction.\r\nUse:\r\niDirection = Motor.getDirection()\r\n"},
    {"VOID setSpeed( FLOAT)", setSpeed,
     "Set the movement speed (0..100).\r\nUse:\r\nMotor.setSpeed( dSpeed)\r\n"},
    {"FLOAT getSpeed( )", getSpeed, "Get the movement speed.\r\nUse:\r\ndSpeed = Motor.getSpeed( )\r\n"},
    {"INT  isMotorOn( )", isMotorOn,
     "Return 1 if the motor is moving.\r\nUse:\r\niIsMoveing = Motor.isMotorOn( )\r\n"},
    {"VOID setPosition( FLOAT)", setPosition,
     "Set the act. motor position.\r\nUse:\r\nMotor.setPosition( dPosition)\r\n"},
    {"FLOAT getPosition( )", getPosition,
     "Get the act. motor position.\r\nUse:\r\ndPosition = Motor.getPosition( )\r\n"},
    {"VOID resetPosition( )", resetPosition,
     "Reset the act. motor position.\r\nUse:\r\nMotor.resetPosition( )\r\n"},
    {"VOID getMinMaxNormPosSpeed(FLOAT,FLOAT,FLOAT,FLOAT,FLOAT,FLOAT)", getMinMaxNormPosSpeed,
     "Die Funktion gibt in der Reihenfolge der Argumente zurück:\r\nMinimale, maximale, Normposition, "
     "minimale, maximale, Normgeschwindigkeit"},
    {"LITERAL getName()", getName, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

TIMotor::~TIMotor() = default;
const char* TIMotor::cpGetClassName() {
    return "MOTOR";
}
const TIUserBasicMethod* TIMotor::pGetMethodTable() {
    return kMethods;
}
const char* TIMotor::cpGetClassHelp() {
    return "Help for Class TIMotor";
}
void TIMotor::vNothing() {}

// Turns a MOTOR variable into its axis or throws; a null variable, an empty one and a stale one
// share the same message.
TMotor& TIMotor::motorOf(TIVariable* variable) {
    auto* held = variable ? static_cast<TMotor*>(*static_cast<void**>(variable->getContent())) : nullptr;
    // After the set is reloaded, held is still non-null but points at a deleted axis, so the token
    // has to be asked too. For example, getMotor, then readIni, then moveTo ends here. Testing
    // held first also keeps a null variable from being dereferenced.
    if (!held || !variable->bContentAlive()) {
        static const TLanguage::TLanguageString text(
            "Motor wurde nicht initalisiert. (siehe TIGonioMotorControl).",
            "Motor not initialized. (see TIGonioMotorControl).");
        throw lx::error(lx::kErrConfig, kUnit, __LINE__, "%s", text());
    }
    return *held;
}
