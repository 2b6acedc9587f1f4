/*
 * Turns system library and entry-point names into this platform's names and loads them through the
 * dynamic loader. An open maps the name, builds a list of candidate paths from the search folders
 * and keeps the first handle that loads; symbol lookups then go to that handle. The extra folders
 * are shared by the whole process under a mutex, while the environment setting is read afresh at
 * each search.
 */
#include "platform/Loader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace plat {
namespace {

struct KnownName {
    const char* system;
    const char* platform;
};

// Libraries whose Linux counterpart has a name of its own.
constexpr KnownName kKnownNames[] = {
    {"pcanbasic.dll", "libpcanbasic.so"}, {"pcan_pci.dll", "libpcan_light.so"},
    {"pcan_usb.dll", "libpcan_light.so"}, {"inpout32.dll", "libinpout.so"},
    {"ik220dll.dll", "libik220.so"},
};

std::mutex searchPathMutex;
std::vector<std::string> extraFolders;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string baseName(const std::string& path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

} // namespace

std::string mapLibraryName(const std::string& systemName) {
    const std::string base = baseName(systemName);
    const std::string lowered = lower(base);
    // The length test comes first because size() - 4 would wrap around for shorter names.
    if (lowered.size() < 4 || lowered.compare(lowered.size() - 4, 4, ".dll") != 0)
        return systemName;
    for (const auto& known : kKnownNames)
        if (lowered == known.system)
            return known.platform;
    // Any folder part is dropped here: "drivers/Foo.dll" becomes "libfoo.so" and is then looked
    // for in the search folders.
    return "lib" + lowered.substr(0, lowered.size() - 4) + ".so";
}

std::string mapExportName(const std::string& systemName) {
    const auto at = systemName.rfind('@');
    // Requiring the '@' at index 2 or later leaves at least one character for the name between '_'
    // and '@'.
    if (systemName.size() < 4 || systemName[0] != '_' || at == std::string::npos || at < 2 ||
        at + 1 == systemName.size())
        return systemName;
    for (size_t i = at + 1; i < systemName.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(systemName[i])))
            return systemName;
    // For "_Name@8" the '@' is at index 5, so four characters from index 1 give "Name".
    return systemName.substr(1, at - 1);
}

void setLibrarySearchPath(const std::vector<std::string>& folders) {
    std::lock_guard lock(searchPathMutex);
    extraFolders = folders;
}

namespace {

// The entries of LX_LIBRARY_PATH, absolute or relative.
std::vector<std::string> settingEntries() {
    std::vector<std::string> result;
    if (const char* env = std::getenv("LX_LIBRARY_PATH")) {
        std::string all = env;
        size_t start = 0;
        while (start <= all.size()) {
            // After the last colon find() returns npos, which min() cuts to the length; start then
            // passes the length and ends the loop. "/a::/b" yields "/a" and "/b", the empty entry
            // being skipped.
            const size_t end = std::min(all.find(':', start), all.size());
            if (end > start)
                result.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    return result;
}

bool isAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

} // namespace

std::vector<std::string> librarySearchPath() {
    std::vector<std::string> result;
    for (auto& entry : settingEntries())
        if (isAbsolute(entry))
            result.push_back(std::move(entry));
    std::lock_guard lock(searchPathMutex);
    result.insert(result.end(), extraFolders.begin(), extraFolders.end());
    return result;
}

Library::Library(Library&& other) noexcept {
    *this = std::move(other);
}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        // The library held so far is unloaded first; the move constructor also comes through here,
        // with a handle that its default initialiser has set to null.
        close();
        // Clearing the source's handle leaves one owner, so the library is not closed a second
        // time by the source's destructor.
        handle_ = std::exchange(other.handle_, nullptr);
        lastError_ = other.lastError_;
        lastErrorText_ = std::move(other.lastErrorText_);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool Library::open(const std::string& systemName, const std::string& baseFolder) {
    close();
    std::string name = mapLibraryName(systemName);
    // dlopen would resolve such a path against the working folder, so it is anchored to baseFolder
    // or refused.
    if (name.find('/') != std::string::npos && !isAbsolute(name)) {
        if (baseFolder.empty()) {
            lastError_ = kErrorModuleNotFound;
            lastErrorText_ =
                "'" + name + "': a relative library path needs the folder of the file that names it";
            return false;
        }
        name = baseFolder + "/" + name;
    }
    std::vector<std::string> candidates;
    if (name.find('/') == std::string::npos)
        for (const auto& folder : librarySearchPath())
            candidates.push_back(folder + "/" + name);
    // A bare name comes last and lets the system loader search its own path; a name with a folder
    // part is the only candidate.
    candidates.push_back(name);

    lastErrorText_.clear();
    for (const auto& candidate : candidates) {
        if (candidate.find('/') != std::string::npos && access(candidate.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes unresolved functions fail here instead of at their first call, and
        // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later.
        handle_ = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            path_ = candidate;
            lastError_ = 0;
            return true;
        }
        const char* text = dlerror();
        lastErrorText_ = text ? text : "cannot load " + candidate;
    }
    if (lastErrorText_.empty())
        lastErrorText_ = name + ": not found";
    for (const auto& entry : settingEntries())
        if (!isAbsolute(entry))
            lastErrorText_ += " (LX_LIBRARY_PATH entry '" + entry + "' not searched: it is relative)";
    lastError_ = kErrorModuleNotFound;
    return false;
}

void Library::close() {
    if (handle_)
        dlclose(handle_);
    // Clearing the handle makes a repeated close() harmless; the last error stays readable.
    // Addresses obtained from symbol() must not be used after this.
    handle_ = nullptr;
    path_.clear();
}

void* Library::symbol(const char* name) {
    if (!handle_) {
        lastError_ = kErrorModuleNotFound;
        return nullptr;
    }
    const std::string exported = mapExportName(name);
    // Discards any older error text, so that the dlerror() below reports on this lookup.
    dlerror();
    void* address = dlsym(handle_, exported.c_str());
    if (!address) {
        const char* text = dlerror();
        lastErrorText_ = text ? text : exported + ": not found";
        lastError_ = kErrorProcNotFound;
        return nullptr;
    }
    lastError_ = 0;
    return address;
}

} // namespace plat
