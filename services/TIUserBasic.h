#pragma once
// The interpreter's side of script classes. A class is described by a registrar object derived
// from TIUserBasic: its name, its method table and its help. registerClass hands the
// description to the interpreter: the class is kept in the process-wide class list (found again
// by name) and the interpreter's callback is told its name, help and number of methods.
#include <string>
#include <vector>

class TIVariable;

// Element 0 is the object's variable, element 1 the result, the parameters follow from 2.
using TIUserBasicHandler = void (*)(TIVariable** args);

struct TIUserBasicMethod {
    const char* cpSignature; // null ends the table
    TIUserBasicHandler handler;
    const char* cpHelp; // may be null
};

// The interpreter's registration callback: class name, class help, number of methods.
using TIUserBasicRegistrar = void (*)(const char* className, const char* classHelp, int methods);

class TIUserBasic {
public:
    virtual ~TIUserBasic();
    virtual const char* cpGetClassName() = 0;
    virtual const TIUserBasicMethod* pGetMethodTable() = 0;
    virtual const char* cpGetClassHelp() = 0;
    virtual void vNothing() = 0;

    void registerClass(void* registrar);
};

namespace lx::script {

struct ClassDescription {
    std::string name;
    std::string help;
    std::vector<TIUserBasicMethod> methods; // without the terminating entry
};

// The classes registered so far, in order; a class registered again replaces its description.
std::vector<ClassDescription> registeredClasses();
// Null when no class of that name was registered.
const ClassDescription* findRegisteredClass(const std::string& name);
void clearRegisteredClasses();

} // namespace lx::script
