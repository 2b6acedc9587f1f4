/*
 * Keeps the process-wide list of script classes behind one mutex. registerClass builds a
 * description from the object's virtual methods, replaces the entry of the same name or appends
 * one, and then calls the interpreter; the free functions copy, search or clear the list.
 */
#include "services/TIUserBasic.h"

#include <deque>
#include <mutex>

namespace lx::script {
namespace {

struct Registry {
    std::mutex mutex;
    std::deque<ClassDescription> classes; // a deque keeps found descriptions in place
};

Registry& registry() {
    // Built on first use, so it is ready even for registrations made during static initialisation.
    static Registry instance;
    return instance;
}

} // namespace

std::vector<ClassDescription> registeredClasses() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return {r.classes.begin(), r.classes.end()};
}

const ClassDescription* findRegisteredClass(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& c : r.classes)
        if (c.name == name)
            return &c;
    return nullptr;
}

void clearRegisteredClasses() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.clear();
}

} // namespace lx::script

TIUserBasic::~TIUserBasic() = default;

void TIUserBasic::registerClass(void* registrar) {
    lx::script::ClassDescription description;
    description.name = cpGetClassName() ? cpGetClassName() : "";
    description.help = cpGetClassHelp() ? cpGetClassHelp() : "";
    // Copies the entries but not the texts they point to, so signatures and helps must outlive the
    // registration.
    if (const TIUserBasicMethod* m = pGetMethodTable())
        for (; m->cpSignature; ++m)
            description.methods.push_back(*m);
    const int count = static_cast<int>(description.methods.size());
    {
        auto& r = lx::script::registry();
        std::lock_guard lock(r.mutex);
        bool replaced = false;
        for (auto& c : r.classes)
            if (c.name == description.name) {
                // Assigned in place, so a pointer from findRegisteredClass stays valid and shows
                // the new description.
                c = description;
                replaced = true;
            }
        if (!replaced)
            r.classes.push_back(description);
    }
    // Called after the lock is released: std::mutex is not recursive, and a callback that looks up
    // classes would otherwise block.
    if (registrar)
        reinterpret_cast<TIUserBasicRegistrar>(registrar)(description.name.c_str(), description.help.c_str(),
                                                          count);
}
