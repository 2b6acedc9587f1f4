/*
 * Runs Lua scripts against the registered C++ classes and makes sure that moving axes stop when a
 * script fails, is interrupted or lets go of a set. The constructor turns each class description
 * into a Lua table and a metatable; a method call then goes through callMethod and invoke, which
 * check and convert the arguments, to callHandler, which turns exceptions into text. The Safety
 * object is shared by the Lua functions, the instruction hook and the pending events hook, so it
 * has to outlive the Lua state. Errors travel as text in a fixed buffer until no C++ object is
 * left that a longjmp would skip.
 */
#include "tools/script/ScriptRunner.h"

#include "Drovan/core/GonioMotorControl.h"
#include "platform/MessageHook.h"
#include "services/LxTime.h"
#include "services/TIVariable.h"
#include "services/TStatistikBasicVector.h"
#include "services/lxexception.h"

#include "tools/common/StopSignals.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <exception>
#include <limits>
#include <set>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

// Lua raises its errors with longjmp: every function below that may raise keeps no C++ object
// with a destructor alive at that point. The work that needs such objects runs in functions
// that return an error text instead, which the Lua entry then raises.

namespace lxscript {

// State shared by everything that may have to stop axes. The Lua functions reach it through the
// registry and the pending events hook through a captured pointer, so its address must not change
// while either is in use.
struct ScriptRunner::Safety {
    std::set<void*> sets; // the boxes of the living GONIOMOTORCONTROL variables
    // Read by stopBeforeRelease only. After a failure stopAllSets stops the axes whatever this
    // says.
    bool leaveMoving = false;
    bool signalSeen = false; // the stop signal has failed the script once
    bool stopping = false;   // axes are being stopped: no wait fails
    // Called first by the runner's own hook and put back by the destructor.
    plat::PendingEventsHook previousHook;
};

namespace {

constexpr const char* kStatisticVector = "STATISTICVECTOR";
constexpr const char* kSetClass = "GONIOMOTORCONTROL";
constexpr const char* kSafetyKey = "lx_safety";
// Lua instructions between two looks for a stop signal.
constexpr int kSignalLookInstructions = 1000;
constexpr const char* kResultItem = "lx.RESULTITEM";
// Error texts cross the longjmp in a plain array of this size; longer ones are cut off.
constexpr size_t kMessageSize = 4096;

// The prefix keeps the classes apart from other metatables in the registry: MOTOR becomes
// lx.MOTOR. luaTypeName takes it off again for messages.
std::string metatableName(const std::string& className) {
    return "lx." + className;
}

// A script variable of a registered class.
struct VariableBox {
    // The box lies in memory that Lua frees without running a destructor, so the variable is a raw
    // pointer that collectVariable deletes. closed means that the class's destroy has had its
    // turn; the variable itself lives on until collection.
    TIVariable* variable;
    const ClassInfo* cls;
    bool closed;
};

// Owns its vector, which collectVector deletes.
struct VectorBox {
    TStatistikBasicVector* vector;
};

struct ItemBox {
    TResultCutMotor* item; // owned by the vector kept as the user value
};

// Valid only after the constructor has stored the pointer in the registry, which it does before it
// registers any class.
ScriptRunner::Safety& safetyOf(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kSafetyKey);
    auto* safety = static_cast<ScriptRunner::Safety*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return *safety;
}

TGonioMotorControl* setOfBox(const VariableBox& box);

// Stops the moving axes of a set; where they stand ("theta at 9.7 deg"), or the failure.
std::string stopSetAxes(TGonioMotorControl& set) {
    std::string report;
    for (int i = 0; i < set.iGetNumber(); ++i) {
        TMotor* motor = nullptr;
        // Stands in the report if the failure comes before vGetName has delivered the real name.
        std::string name = "axis" + std::to_string(i);
        try {
            motor = set.GetMotor(i);
            if (!motor || !motor->IsMotorOn())
                continue;
            motor->vGetName(name);
            motor->Stop();
            std::string unit;
            motor->vGetUnit(unit);
            char position[64];
            // Five decimals: a position of 9.7 is reported as 9.70000.
            std::snprintf(position, sizeof position, "%.5f", motor->GetPosition());
            report += (report.empty() ? "" : ", ") + name + " at " + position + " " + unit;
        } catch (unsigned long) {
            // The catch sits inside the loop, so an axis that cannot be stopped is reported and
            // the next ones still get their turn.
            report += (report.empty() ? "" : ", ") + name + " (stop failed: " + lx::errorReport() + ")";
            lx::deleteError();
        }
    }
    return report;
}

// Stops the moving axes of every living set of the script.
std::string stopAllSets(ScriptRunner::Safety& safety) {
    std::string report;
    // Stopping an axis may itself wait and run the pending events hook. With this flag set the
    // hook does not throw, so a stop signal cannot break off the stopping it asked for.
    safety.stopping = true;
    for (void* box : safety.sets)
        if (TGonioMotorControl* set = setOfBox(*static_cast<VariableBox*>(box))) {
            const std::string stopped = stopSetAxes(*set);
            if (!stopped.empty())
                report += (report.empty() ? "" : ", ") + stopped;
        }
    safety.stopping = false;
    return report;
}

const char* signalName(int signal) {
    // The names are static so that the returned pointer stays valid, and so that no string with a
    // destructor is alive when luaL_error jumps out of lookForStopSignal.
    static const std::string names[] = {lx::StopSignals::name(SIGINT), lx::StopSignals::name(SIGTERM),
                                        lx::StopSignals::name(SIGHUP)};
    switch (signal) {
    case SIGINT:
        return names[0].c_str();
    case SIGTERM:
        return names[1].c_str();
    case SIGHUP:
        return names[2].c_str();
    default:
        return "a stop signal";
    }
}

// Every kSignalLookInstructions instructions: a stop signal fails the script where it is.
void lookForStopSignal(lua_State* L, lua_Debug*) {
    // signalSeen is set but not consulted here. A script that catches the error with pcall is
    // failed again at the next look, as long as taken() reports the signal.
    if (const int signal = lx::StopSignals::taken()) {
        safetyOf(L).signalSeen = true;
        luaL_error(L, "stopped by %s", signalName(signal));
    }
}

// The extra space of the Lua state holds the address of the runner's output pointer, put there by
// the constructor. Coroutines start with a copy of it, so help prints to the same place from
// inside them.
std::FILE*& helpOutput(lua_State* L) {
    return **static_cast<std::FILE***>(lua_getextraspace(L));
}

void copyMessage(char* message, const std::string& text) {
    // strncpy adds no terminator when the text fills the space, so the last byte is set by hand.
    // At most 4095 characters are kept.
    std::strncpy(message, text.c_str(), kMessageSize - 1);
    message[kMessageSize - 1] = '\0';
}

std::string qualified(const MethodInfo& m) {
    return m.className + "." + m.name;
}

std::string luaTypeName(lua_State* L, int index) {
    // Tells integer from number, since an INT parameter takes 5 but not 5.5 and the message has to
    // show the difference.
    if (lua_type(L, index) == LUA_TNUMBER)
        return lua_isinteger(L, index) ? "integer" : "number";
    if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
        lua_getfield(L, -1, "__name");
        std::string name = lua_tostring(L, -1) ? lua_tostring(L, -1) : "userdata";
        // Removes the name and the metatable, leaving the stack as it was. The name was copied
        // before that.
        lua_pop(L, 2);
        if (name.rfind("lx.", 0) == 0)
            name = name.substr(3);
        return name;
    }
    return luaL_typename(L, index);
}

// Fills a parameter variable from the Lua value at index; false with the reason.
bool fillParameter(lua_State* L, int index, const std::string& type, TIVariable& variable, std::string& why) {
    // The actual Lua type is checked, without Lua's own conversions: the string "5" is no INT, and
    // the number 5 is no LITERAL.
    const int luaType = lua_type(L, index);
    if (type == "INT") {
        if (lua_isinteger(L, index)) {
            variable.setContent(static_cast<long>(lua_tointeger(L, index)));
            return true;
        }
        if (luaType == LUA_TNUMBER) {
            const double d = lua_tonumber(L, index);
            // A float is taken as INT when it has no fraction: 5.0 passes, 5.5 does not. The limit
            // lies below 2^63, about 9.22e18, so the cast to a 64-bit long stays in range;
            // infinity and NaN are refused.
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) {
                variable.setContent(static_cast<long>(d));
                return true;
            }
        }
    } else if (type == "FLOAT") {
        if (luaType == LUA_TNUMBER) {
            variable.setContent(static_cast<double>(lua_tonumber(L, index)));
            return true;
        }
    } else if (type == "LITERAL") {
        if (luaType == LUA_TSTRING) {
            variable.setContent(lua_tostring(L, index));
            return true;
        }
    } else if (type == kStatisticVector) {
        if (auto* box = static_cast<VectorBox*>(luaL_testudata(L, index, "lx.STATISTICVECTOR"))) {
            variable.setContent(static_cast<void*>(box->vector));
            return true;
        }
    } else {
        why = "parameter type " + type + " cannot be passed from a script";
        return false;
    }
    why = type + " expected, got " + luaTypeName(L, index);
    return false;
}

// Takes ownership of variable. The box is filled before it gets its metatable, because from then
// on the collector may call collectVariable on it.
void pushVariable(lua_State* L, TIVariable* variable, const ClassInfo* cls) {
    auto* box = static_cast<VariableBox*>(lua_newuserdatauv(L, sizeof(VariableBox), 0));
    box->variable = variable;
    box->cls = cls;
    box->closed = false;
    luaL_setmetatable(L, metatableName(cls->name).c_str());
    // Only sets are recorded, since stopAllSets goes through these boxes to find the axes.
    if (cls->name == kSetClass)
        safetyOf(L).sets.insert(box);
}

// The variable's content is the address of a slot that holds the set pointer, hence the double
// indirection. Null comes back for a closed box, for a variable without content and for an empty
// slot.
TGonioMotorControl* setOfBox(const VariableBox& box) {
    if (box.closed || !box.variable || !box.variable->getContent())
        return nullptr;
    return static_cast<TGonioMotorControl*>(*static_cast<void**>(box.variable->getContent()));
}

// Before a set lets go of its axes (destroyed, rebuilt, collected), the axes that still move stop,
// unless the script asked to leave them moving.
void stopBeforeRelease(ScriptRunner::Safety& safety, const VariableBox& box) {
    // Variables of other classes have no axes to stop, and setOfBox must not read their content as
    // a set.
    if (safety.leaveMoving || box.cls->name != kSetClass)
        return;
    if (TGonioMotorControl* set = setOfBox(box)) {
        safety.stopping = true;
        const std::string stopped = stopSetAxes(*set);
        safety.stopping = false;
        if (!stopped.empty())
            std::fprintf(stderr, "lxscript: stopped the axes that still moved: %s\n", stopped.c_str());
    }
}

// Null when no class of that name is registered. STATISTICVECTOR has a metatable too, but one
// without lx_class, so it also gives null and its parameters are handled by fillParameter.
const ClassInfo* classNamed(lua_State* L, const std::string& name) {
    if (luaL_getmetatable(L, metatableName(name).c_str()) != LUA_TTABLE) {
        lua_pop(L, 1);
        return nullptr;
    }
    lua_getfield(L, -1, "lx_class");
    auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
    lua_pop(L, 2);
    return cls;
}

// Pushes a value of the given type from a variable; false for a type without a script form.
bool pushValue(lua_State* L, const std::string& type, std::unique_ptr<TIVariable>& variable) {
    // Numbers and texts are copied into Lua. For a class type the variable itself moves into the
    // new box, which is why the unique_ptr comes by reference and is empty afterwards.
    void* content = variable->getContent();
    if (type == "INT")
        lua_pushinteger(L, *static_cast<long*>(content));
    else if (type == "FLOAT")
        lua_pushnumber(L, *static_cast<double*>(content));
    else if (type == "LITERAL")
        lua_pushstring(L, *static_cast<const char**>(content));
    else if (const ClassInfo* cls = classNamed(L, type))
        pushVariable(L, variable.release(), cls);
    else
        return false;
    return true;
}

// Calls a handler with its argument array; false with the error text.
bool callHandler(const MethodInfo& m, std::vector<TIVariable*>& args, std::string& error) {
    // No exception may leave this function, since the callers up the stack are Lua's C frames. The
    // library throws its errors as unsigned long and keeps the text aside, so the text is read
    // before deleteError drops it.
    try {
        m.handler(args.data());
        return true;
    } catch (unsigned long) {
        error = qualified(m) + ": " + lx::errorReport(); // message (code) and its locations
        lx::deleteError();
    } catch (const std::exception& e) {
        error = qualified(m) + ": " + e.what();
    } catch (...) {
        error = qualified(m) + ": unknown exception";
    }
    return false;
}

// A method call with the object's variable at selfIndex and its parameters after it. Returns
// the number of results pushed, or -1 with the message.
int invoke(lua_State* L, const MethodInfo& m, int selfIndex, char* message) {
    // A method whose signature could not be read is still registered, so that calling it gives
    // this explanation instead of a missing field.
    if (!m.signature) {
        copyMessage(message, qualified(m) + ": the signature \"" + m.signatureText + "\" cannot be read (" +
                                 m.signatureError + ")");
        return -1;
    }
    const ScriptSignature& sig = *m.signature;
    // The test is for the method's own class. It catches var.name(...) written with a dot, where
    // the first argument or nothing stands in the object's place.
    auto* self = static_cast<VariableBox*>(luaL_testudata(L, selfIndex, metatableName(m.className).c_str()));
    if (!self) {
        copyMessage(message, qualified(m) + ": called without a " + m.className +
                                 " variable (write var:" + m.name + "(...))");
        return -1;
    }
    if (self->closed) {
        copyMessage(message, qualified(m) + ": the variable was destroyed at the end of its scope");
        return -1;
    }
    // Everything above the object counts. From callMethod, with the object at 2 and four values on
    // the stack, two arguments were given.
    const int given = lua_gettop(L) - selfIndex;
    if (given != static_cast<int>(sig.parameterTypes.size())) {
        copyMessage(message, qualified(m) + ": " + std::to_string(sig.parameterTypes.size()) +
                                 " argument(s) expected, " + std::to_string(given) + " given");
        return -1;
    }
    std::vector<std::unique_ptr<TIVariable>> owned; // parameters made here; shared variables are not
    // The layout handlers expect: the object, then the result, then the parameters in the order of
    // the signature.
    std::vector<TIVariable*> args{self->variable, nullptr};
    auto result = std::make_unique<TIVariable>(sig.resultType);
    args[1] = result.get();
    for (size_t p = 0; p < sig.parameterTypes.size(); ++p) {
        const int index = selfIndex + 1 + static_cast<int>(p);
        const std::string& type = sig.parameterTypes[p];
        if (classNamed(L, type)) {
            auto* box = static_cast<VariableBox*>(luaL_testudata(L, index, metatableName(type).c_str()));
            if (!box || box->closed) {
                copyMessage(message, qualified(m) + ": argument " + std::to_string(p + 1) + ": " + type +
                                         " variable expected, got " + luaTypeName(L, index));
                return -1;
            }
            // The script's own variable is passed, so what the handler changes in it is visible to
            // the script directly.
            args.push_back(box->variable);
            // The empty entry keeps owned in step with parameterTypes, because the loop over the
            // outputs below uses one index for both.
            owned.emplace_back(nullptr);
            continue;
        }
        auto variable = std::make_unique<TIVariable>(type);
        std::string why;
        if (!fillParameter(L, index, type, *variable, why)) {
            copyMessage(message, qualified(m) + ": argument " + std::to_string(p + 1) + ": " + why);
            return -1;
        }
        // Cleared after the filling, so that a flag found set after the call comes from the
        // handler.
        variable->vClearWasSet();
        args.push_back(variable.get());
        owned.push_back(std::move(variable));
    }
    // These calls can make a set give up its axes. The stop has to come before the handler, while
    // the set can still be reached through the variable.
    if (m.name == "destroy" || m.name == "readIni" || m.name == "create")
        stopBeforeRelease(safetyOf(L), *self);
    std::string error;
    if (!callHandler(m, args, error)) {
        copyMessage(message, error);
        return -1;
    }
    int pushed = 0;
    // The result comes first, then the outputs: an INT method that also writes a FLOAT parameter
    // returns two values to the script. A result type without a script form is an error, while an
    // output of such a type is left out.
    if (sig.resultType != "VOID") {
        if (!pushValue(L, sig.resultType, result)) {
            copyMessage(message,
                        qualified(m) + ": result type " + sig.resultType + " cannot be passed to a script");
            return -1;
        }
        ++pushed;
    }
    // Parameters the handler wrote to are its outputs: they follow the result.
    for (size_t p = 0; p < owned.size(); ++p)
        if (owned[p] && owned[p]->bWasSet() && pushValue(L, sig.parameterTypes[p], owned[p]))
            ++pushed;
    return pushed;
}

// Never returns, as lua_error jumps away; the int only allows "return raise(...)". Lua copies the
// text first, so the caller's buffer may vanish.
int raise(lua_State* L, const char* message) {
    lua_pushstring(L, message);
    return lua_error(L);
}

// method object's __call: (method, self, parameters...)
int callMethod(lua_State* L) {
    char message[kMessageSize];
    const auto* m = static_cast<const MethodInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
    // __call puts the method object at index 1, so the script's variable is at 2. invoke has
    // destroyed its C++ objects by the time it returns, and only then is the error raised.
    const int results = invoke(L, *m, 2, message);
    return results < 0 ? raise(L, message) : results;
}

// NAME.new(parameters...): a variable made as the class's create makes it.
int newVariable(lua_State* L) {
    char message[kMessageSize];
    const auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
    pushVariable(L, new TIVariable(cls->name), cls);
    // Moves the new variable below the parameters, so that invoke finds it at index 1 with the
    // arguments after it, as in a method call.
    lua_insert(L, 1);
    if (const MethodInfo* create = cls->find("create")) {
        // If create fails, the variable stays behind as garbage, and its collection runs destroy
        // like that of any other.
        const int results = invoke(L, *create, 1, message);
        if (results < 0)
            return raise(L, message);
        lua_pop(L, results);
    }
    lua_settop(L, 1);
    return 1;
}

// Runs the class's destroy on a variable; a failure is reported, never raised (collection).
void destroyVariable(ScriptRunner::Safety& safety, VariableBox& box, std::FILE* out) {
    if (box.closed || !box.variable)
        return;
    // Has to precede the closing, because setOfBox returns null for a closed box and no axis would
    // be stopped.
    stopBeforeRelease(safety, box);
    // Set before the handler runs, so destroy is tried once only, even if it fails: a variable
    // closed at the end of its scope is not destroyed again when it is collected.
    box.closed = true;
    const MethodInfo* destroy = box.cls->find("destroy");
    // Nobody is there to supply arguments at this point, so a destroy that wants parameters is not
    // called.
    if (!destroy || !destroy->signature || !destroy->signature->parameterTypes.empty())
        return;
    TIVariable result(destroy->signature->resultType);
    std::vector<TIVariable*> args{box.variable, &result};
    std::string error;
    if (!callHandler(*destroy, args, error))
        std::fprintf(out, "lxscript: %s\n", error.c_str());
}

// Runs at the end of the scope of a variable declared with <close>. The TIVariable is kept, so a
// later call on it gets the message about the destroyed variable.
int closeVariable(lua_State* L) {
    auto* box = static_cast<VariableBox*>(lua_touserdata(L, 1));
    if (box)
        destroyVariable(safetyOf(L), *box, stderr);
    return 0;
}

int collectVariable(lua_State* L) {
    auto* box = static_cast<VariableBox*>(lua_touserdata(L, 1));
    if (box) {
        ScriptRunner::Safety& safety = safetyOf(L);
        destroyVariable(safety, *box, stderr);
        // Has to happen before Lua frees the box, or stopAllSets would follow a dangling pointer.
        // For a box of another class nothing is found and nothing happens.
        safety.sets.erase(box);
        delete box->variable;
        // With the null pointer a further call finds nothing to destroy or delete.
        box->variable = nullptr;
    }
    return 0;
}

int variableToString(lua_State* L) {
    auto* box = static_cast<VariableBox*>(lua_touserdata(L, 1));
    lua_pushfstring(L, "%s variable%s", box->cls->name.c_str(), box->closed ? " (destroyed)" : "");
    return 1;
}

// Turns CR LF into LF and drops line feeds at the end: "a\r\nb\n\n" becomes "a\nb". A CR without a
// following LF stays.
std::string displayText(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            shown += text[i];
    while (!shown.empty() && shown.back() == '\n')
        shown.pop_back();
    return shown;
}

std::string classHelp(const ClassInfo& cls) {
    std::string text = cls.name + ": " + displayText(cls.help) + "\n";
    for (const auto& m : cls.methods)
        text += "  " + m.signatureText + "\n";
    return text;
}

std::string methodHelp(const MethodInfo& m) {
    return m.signatureText + "\n" + (m.hasHelp ? displayText(m.help) : std::string("(no help)")) + "\n";
}

// help(NAME), help(NAME.method), help(): prints the help text.
int help(lua_State* L) {
    if (lua_gettop(L) == 0) {
        lua_getfield(L, LUA_REGISTRYINDEX, "lx_classes");
        const auto* all = static_cast<const std::vector<std::unique_ptr<ClassInfo>>*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        std::string text = "Classes:\n";
        for (const auto& cls : *all)
            text += "  " + cls->name + "\n";
        std::fputs(text.c_str(), helpOutput(L));
        return 0;
    }
    if (lua_getmetatable(L, 1)) {
        lua_getfield(L, -1, "lx_method");
        const auto* m = static_cast<const MethodInfo*>(lua_touserdata(L, -1));
        // A method object carries lx_method and a class table lx_class. The variables' metatable
        // has lx_class as well, so help(var) prints the help of its class.
        lua_getfield(L, -2, "lx_class");
        const auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
        lua_pop(L, 3);
        if (m || cls) {
            const std::string text = m ? methodHelp(*m) : classHelp(*cls);
            std::fputs(text.c_str(), helpOutput(L));
            return 0;
        }
    }
    return raise(L, "help: a class (help(MOTOR)) or one of its methods (help(MOTOR.moveTo)) expected");
}

// now(): the system's date-time in days.
int now(lua_State* L) {
    lua_pushnumber(L, TExactDateTime::CurrentDateTime());
    return 1;
}

// STATISTICVECTOR: the statistics vector that setMotorReference fills.
int newVector(lua_State* L) {
    auto* box = static_cast<VectorBox*>(lua_newuserdatauv(L, sizeof(VectorBox), 0));
    // The vector is set before the metatable, whose __gc will delete it.
    box->vector = new TStatistikBasicVector;
    luaL_setmetatable(L, "lx.STATISTICVECTOR");
    return 1;
}

int collectVector(lua_State* L) {
    auto* box = static_cast<VectorBox*>(lua_touserdata(L, 1));
    delete box->vector;
    box->vector = nullptr;
    return 0;
}

// vector:addCutMotor(motorNumber): a new statistics element with one motor result item.
int addCutMotor(lua_State* L) {
    auto* box = static_cast<VectorBox*>(luaL_checkudata(L, 1, "lx.STATISTICVECTOR"));
    // The checks that can raise stand before anything is added, so a wrong argument leaves the
    // vector unchanged.
    const lua_Integer number = luaL_checkinteger(L, 2);
    if (number < 0 || number > std::numeric_limits<int>::max())
        return raise(L, "STATISTICVECTOR.addCutMotor: motor number out of range");
    // Created with one user value, the place for the reference to the vector.
    auto* itemBox = static_cast<ItemBox*>(lua_newuserdatauv(L, sizeof(ItemBox), 1));
    auto& rows = box->vector->Add().GetResults();
    rows.emplace_back();
    rows.back().push_back(std::make_unique<TResultCutMotor>(static_cast<int>(number)));
    // The item is a heap object held by a unique_ptr, so this address stays valid when the
    // containers around it grow and move their elements.
    itemBox->item = static_cast<TResultCutMotor*>(rows.back().back().get());
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1); // the item keeps its vector alive
    luaL_setmetatable(L, kResultItem);
    return 1;
}

// item:value(): the referenced axis position, nil without a living reference.
int itemValue(lua_State* L) {
    auto* box = static_cast<ItemBox*>(luaL_checkudata(L, 1, kResultItem));
    // Asked first, so that a script gets nil instead of a value that no longer refers to anything.
    if (!box->item->bHasReference())
        lua_pushnil(L);
    else
        lua_pushnumber(L, box->item->dGetValue());
    return 1;
}

void registerStatistics(lua_State* L) {
    luaL_newmetatable(L, "lx.STATISTICVECTOR");
    // __gc has to be in the metatable before a vector receives it, because Lua marks an object for
    // finalization at that moment. The result item's metatable has none, as an item owns nothing.
    lua_pushcfunction(L, collectVector);
    lua_setfield(L, -2, "__gc");
    lua_newtable(L);
    lua_pushcfunction(L, addCutMotor);
    lua_setfield(L, -2, "addCutMotor");
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    luaL_newmetatable(L, kResultItem);
    lua_newtable(L);
    lua_pushcfunction(L, itemValue);
    lua_setfield(L, -2, "value");
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushcfunction(L, newVector);
    lua_setfield(L, -2, "new");
    lua_setglobal(L, kStatisticVector);
}

// Lua keeps bare pointers to cls and to its methods. Both must stay at their addresses until the
// state is closed, so the methods vector must not change after this.
void registerClass(lua_State* L, const ClassInfo& cls) {
    // The class table: new and one callable method object per method.
    lua_newtable(L);
    const int classTable = lua_gettop(L);
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_pushcclosure(L, newVariable, 1);
    lua_setfield(L, classTable, "new");
    for (const auto& m : cls.methods) {
        // A method is a table with __call and not a plain function, so that help can find the
        // MethodInfo in its metatable.
        lua_newtable(L);
        lua_newtable(L); // its metatable
        lua_pushlightuserdata(L, const_cast<MethodInfo*>(&m));
        lua_pushcclosure(L, callMethod, 1);
        lua_setfield(L, -2, "__call");
        lua_pushlightuserdata(L, const_cast<MethodInfo*>(&m));
        lua_setfield(L, -2, "lx_method");
        lua_setmetatable(L, -2);
        lua_setfield(L, classTable, m.name.c_str());
    }
    lua_newtable(L); // the class table's metatable marks it for help
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_setfield(L, -2, "lx_class");
    lua_setmetatable(L, classTable);

    // The variables' metatable.
    luaL_newmetatable(L, metatableName(cls.name).c_str());
    // Method lookup on a variable goes to the class table, so var:name(...) and NAME.name(var,
    // ...) reach the same method object.
    lua_pushvalue(L, classTable);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, collectVariable);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, closeVariable);
    lua_setfield(L, -2, "__close");
    lua_pushcfunction(L, variableToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(&cls));
    lua_setfield(L, -2, "lx_class");
    lua_pop(L, 1);

    lua_setglobal(L, cls.name.c_str());
}

// leaveAxesMoving(): the axes that still move when a set goes keep moving (not after a failure).
int leaveAxesMoving(lua_State* L) {
    safetyOf(L).leaveMoving = true;
    return 0;
}

// The message handler runs where the error was raised, before the script's scopes close: the
// moving axes of its sets stop here, and the error says where they stand.
int traceback(lua_State* L) {
    // A plain array and not a string, because luaL_traceback and the calls after it may raise. The
    // temporary string from stopAllSets is gone once the copy is made.
    char stopped[kMessageSize];
    copyMessage(stopped, stopAllSets(safetyOf(L)));
    const char* message = lua_tostring(L, 1);
    luaL_traceback(L, L, message ? message : "(error object is not a string)", 1);
    if (stopped[0]) {
        lua_pushfstring(L, "\nstopped the moving axes: %s", stopped);
        lua_concat(L, 2);
    }
    return 1;
}

} // namespace

// Returns the first method of that name, or null. The pointer leads into methods and is valid as
// long as that vector is unchanged.
const MethodInfo* ClassInfo::find(const std::string& method) const {
    for (const auto& m : methods)
        if (m.name == method)
            return &m;
    return nullptr;
}

ClassInfo describeClass(const lx::script::ClassDescription& description) {
    ClassInfo cls;
    cls.name = description.name;
    cls.help = description.help;
    for (const auto& entry : description.methods) {
        MethodInfo m;
        m.className = cls.name;
        m.signatureText = entry.cpSignature;
        m.handler = entry.handler;
        m.hasHelp = entry.cpHelp != nullptr;
        m.help = entry.cpHelp ? entry.cpHelp : "";
        m.signature = parseSignature(m.signatureText, m.signatureError);
        if (m.signature)
            m.name = m.signature->name;
        else {
            // Keep it callable by the text before its parenthesis so the call can say why it fails.
            m.name = m.signatureText.substr(0, m.signatureText.find('('));
            // Takes the last word before the parenthesis: from "VOID moveTo(" it keeps "moveTo".
            // Without a space the whole text is the name.
            m.name = m.name.substr(
                m.name.find_last_of(' ') == std::string::npos ? 0 : m.name.find_last_of(' ') + 1);
        }
        if (!m.handler) {
            // Without a signature invoke refuses the call and destroyVariable skips it, so
            // callHandler is never given a null handler.
            m.signature.reset();
            m.signatureError = "no handler";
        }
        cls.methods.push_back(std::move(m));
    }
    return cls;
}

void ScriptRunner::restrict() {
    // debug is also removed from package.loaded, where require would still find it. Searcher 4
    // goes before searcher 3, because removing 3 first would move 4 into its place; what remains
    // are the searchers for preloaded modules and for Lua files. The error traceback uses the C
    // function and does not need the debug library.
    luaL_dostring(state, "os.execute = nil; io.popen = nil; package.loadlib = nil; package.cpath = ''\n"
                         "debug = nil; package.loaded.debug = nil\n"
                         "table.remove(package.searchers, 4); table.remove(package.searchers, 3)");
}

ScriptRunner::ScriptRunner(std::vector<ClassInfo> described, std::FILE* output)
    : out(output), safety(std::make_unique<Safety>()) {
    // Each class moves to its own heap object first, which gives it the fixed address
    // registerClass relies on.
    for (auto& cls : described)
        classes.push_back(std::make_unique<ClassInfo>(std::move(cls)));
    state = luaL_newstate();
    if (!state)
        throw std::bad_alloc();
    *static_cast<std::FILE***>(lua_getextraspace(state)) = &out;
    luaL_openlibs(state);
    // Native modules only from the installed places, never from the working folder.
    luaL_dostring(state, "package.cpath = package.cpath:gsub('%./[^;]*;?', ''):gsub(';$', '')");
    // help() without an argument lists the classes from here.
    lua_pushlightuserdata(state, &classes);
    lua_setfield(state, LUA_REGISTRYINDEX, "lx_classes");
    lua_pushlightuserdata(state, safety.get());
    lua_setfield(state, LUA_REGISTRYINDEX, kSafetyKey);
    lua_sethook(state, lookForStopSignal, LUA_MASKCOUNT, kSignalLookInstructions);
    // A binding that waits (a move and wait) lets pending events run: a stop signal fails it once,
    // so the script fails and its axes stop.
    safety->previousHook = plat::setPendingEventsHook([s = safety.get()] {
        // The hook that was there before keeps working, and it runs first, so its events are
        // handled even when the stop signal throws below.
        if (s->previousHook)
            s->previousHook();
        // The exception passes through the waiting binding to callHandler, which makes it a script
        // error. signalSeen limits this to one time, so waits during the cleanup that follows can
        // finish.
        if (lx::StopSignals::taken() && !s->signalSeen && !s->stopping) {
            s->signalSeen = true;
            throw lx::error(lx::kErrGeneral, "lxscript", __LINE__, "stopped by %s",
                            lx::StopSignals::name(lx::StopSignals::taken()).c_str());
        }
    });
    for (const auto& cls : classes)
        if (!cls->name.empty())
            registerClass(state, *cls);
    registerStatistics(state);
    lua_register(state, "help", help);
    lua_register(state, "now", now);
    lua_register(state, "leaveAxesMoving", leaveAxesMoving);
}

ScriptRunner::~ScriptRunner() {
    // Closing comes first: the finalizers it runs still need safety, and axes being stopped may
    // wait with the hook in place.
    close();
    plat::setPendingEventsHook(safety->previousHook);
}

void ScriptRunner::close() {
    if (state)
        lua_close(state);
    state = nullptr;
}

// Expects on the stack only the loaded chunk and its arguments, or the message if loading failed,
// and leaves the stack empty in every case.
bool ScriptRunner::run(int loadStatus, int argCount, std::string& error) {
    if (loadStatus != LUA_OK) {
        error = lua_tostring(state, -1) ? lua_tostring(state, -1) : "the script cannot be loaded";
        lua_settop(state, 0);
        return false;
    }
    lua_pushcfunction(state, traceback);
    // The handler goes below the chunk: chunk, a, b becomes traceback, chunk, a, b. That is why
    // lua_pcall gets 1 as the handler's index.
    lua_insert(state, 1);
    const int status = lua_pcall(state, argCount, 0, 1);
    if (status != LUA_OK)
        error = lua_tostring(state, -1) ? lua_tostring(state, -1) : "the script failed";
    lua_settop(state, 0);
    return status == LUA_OK;
}

bool ScriptRunner::runFile(const std::string& path, const std::vector<std::string>& args,
                           std::string& error) {
    // Builds the table arg as the standalone Lua interpreter does, with the script's path at 0 and
    // the arguments from 1. The chunk gets the arguments a second time, as its "..." values.
    lua_newtable(state);
    lua_pushstring(state, path.c_str());
    lua_rawseti(state, -2, 0);
    for (size_t i = 0; i < args.size(); ++i) {
        lua_pushstring(state, args[i].c_str());
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setglobal(state, "arg");
    const int loaded = luaL_loadfile(state, path.c_str());
    // After a failed load the message is on top of the stack and has to stay there, since run
    // reads it from that place.
    if (loaded == LUA_OK)
        for (const auto& a : args)
            lua_pushstring(state, a.c_str());
    return run(loaded, loaded == LUA_OK ? static_cast<int>(args.size()) : 0, error);
}

// The code gets no arguments, and the global arg is not set here.
bool ScriptRunner::runString(const std::string& code, std::string& error) {
    return run(luaL_loadstring(state, code.c_str()), 0, error);
}

} // namespace lxscript
