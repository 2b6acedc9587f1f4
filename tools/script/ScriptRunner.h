#pragma once
// Runs Lua scripts on the registered script classes. Every class registered with the
// interpreter (useDll) becomes a global table of its name: NAME.new(...) makes a variable the
// way the class's create does, var:method(...) calls a method through its handler and argument
// array, help(NAME) and help(NAME.method) print the help texts. Variables are destroyed (the
// class's destroy) when a to-be-closed variable leaves its scope or when collected.
#include "tools/script/ScriptSignature.h"

#include "services/TIUserBasic.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct lua_State;

namespace lxscript {

struct MethodInfo {
    std::string className;
    std::string signatureText;
    std::string name;
    std::optional<ScriptSignature> signature; // empty when the text cannot be read
    std::string signatureError;
    TIUserBasicHandler handler = nullptr;
    std::string help;
    bool hasHelp = false;
};

struct ClassInfo {
    std::string name;
    std::string help;
    std::vector<MethodInfo> methods;
    const MethodInfo* find(const std::string& method) const;
};

// The method descriptions of a registered class (signatures parsed, names taken from them).
ClassInfo describeClass(const lx::script::ClassDescription& description);

class ScriptRunner {
public:
    // Exposes the given classes; help goes to out.
    ScriptRunner(std::vector<ClassInfo> classes, std::FILE* out);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Runs a script file with its arguments in the global table arg; false with the error
    // (message and Lua traceback) when the script fails.
    bool runFile(const std::string& path, const std::vector<std::string>& args, std::string& error);
    bool runString(const std::string& code, std::string& error);
    // Ends the interpreter: every variable still alive is destroyed.
    void close();
    // For scripts of unknown origin: no os.execute, io.popen, package.loadlib, debug library, and
    // no native modules for require.
    void restrict();

    // Safety: a script that fails stops every moving axis of its motor sets before the error is
    // reported (the error then says where they stopped); a set that goes (destroyed, rebuilt,
    // collected at the end) stops its moving axes first unless the script called
    // leaveAxesMoving(). A stop signal (lx::StopSignals) fails the script at its next step.
    struct Safety;

private:
    bool run(int loadStatus, int argCount, std::string& error);

    std::vector<std::unique_ptr<ClassInfo>> classes;
    std::FILE* out;
    std::unique_ptr<Safety> safety;
    lua_State* state = nullptr;
};

} // namespace lxscript
