#pragma once
// Loading of vendor libraries by the file names the system uses ("PCANBasic.dll").
#include <string>
#include <vector>

namespace plat {

// Loader error codes, numbered like the codes callers of the original loader report.
constexpr unsigned long kErrorModuleNotFound = 126;
constexpr unsigned long kErrorProcNotFound = 127;

// Maps a library file name of the system to this platform's name: a known name from the
// table ("PCANBasic.dll" -> "libpcanbasic.so"), otherwise "Name.dll" -> "libname.so".
// Names without ".dll" (already platform names or paths) are returned unchanged.
std::string mapLibraryName(const std::string& systemName);

// Maps an entry-point name of the system to the name a library of this platform exports: a
// name decorated for the 32-bit standard calling convention, "_Name@<argument bytes>", is
// exported undecorated as "Name" ("_ulNuboHalvexAPIInitialize@8" -> "ulNuboHalvexAPIInitialize").
// Other names are returned unchanged. Library::symbol looks every name up through it.
std::string mapExportName(const std::string& systemName);

// Folders searched before the system loader's own path: the colon-separated LX_LIBRARY_PATH
// environment setting followed by the folders given here. Relative entries of LX_LIBRARY_PATH
// are not searched (they would depend on the working folder): a load that fails names them.
void setLibrarySearchPath(const std::vector<std::string>& folders);
std::vector<std::string> librarySearchPath();

class Library {
public:
    Library() = default;
    explicit Library(const std::string& systemName) { open(systemName); }
    ~Library() { close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;

    // A name with a folder part that is relative ("drivers/libspec.so") is taken relative to
    // `baseFolder` (the folder of the file that named it), and refused without one.
    bool open(const std::string& systemName, const std::string& baseFolder = {});
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    void* symbol(const char* name);
    template <typename F> F function(const char* name) { return reinterpret_cast<F>(symbol(name)); }

    unsigned long lastError() const { return lastError_; }
    const std::string& lastErrorText() const { return lastErrorText_; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    unsigned long lastError_ = 0;
    std::string lastErrorText_;
    std::string path_;
};

} // namespace plat
