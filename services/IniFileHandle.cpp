/*
 * Keeps a process-wide table of loaded initialisation files under integer handles. Opening parses
 * the whole file into memory before a handle is given out, and reads use that copy, so later
 * changes on disk do not show until the file is opened again. The mutex guards the table alone;
 * values are read outside it, from objects that are const once loaded.
 */
#include "services/IniFileHandle.h"

#include "services/FileName.h"
#include "services/LxIniFile.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct OpenFiles {
    std::mutex mutex;
    std::map<int, std::shared_ptr<const LxStdIniFile>> files;
    int nextHandle = 1;
};

OpenFiles& openFiles() {
    // Built on the first call, so the table also exists for callers that run during static
    // initialisation.
    static OpenFiles instance;
    return instance;
}

// The returned shared pointer keeps the file alive for a read in progress when another thread
// deletes the handle.
std::shared_ptr<const LxStdIniFile> findFile(int handle) {
    auto& open = openFiles();
    std::lock_guard lock(open.mutex);
    const auto it = open.files.find(handle);
    return it == open.files.end() ? nullptr : it->second;
}

} // namespace

unsigned long ulIniFile_CreateHandleA(unsigned long access, unsigned long reserved, const char* fileName,
                                      int* handle) {
    if (!handle)
        return kIniFileInvalidArgument;
    *handle = 0;
    if (access != kIniFileReadExisting || reserved != 0 || !fileName || !*fileName)
        return kIniFileInvalidArgument;
    const std::string path = lx::nativePath(fileName);
    if (!lx::fileExists(path))
        return kIniFileNotFound;
    auto file = std::make_shared<const LxStdIniFile>(path);
    if (!file->bIsLoaded())
        return kIniFileNotFound;

    auto& open = openFiles();
    std::lock_guard lock(open.mutex);
    while (open.nextHandle <= 0 || open.files.contains(open.nextHandle))
        open.nextHandle = open.nextHandle <= 0 ? 1 : open.nextHandle + 1;
    *handle = open.nextHandle++;
    open.files.emplace(*handle, std::move(file));
    return kIniFileOk;
}

unsigned long ulIniFile_ReadStringA(int handle, const char* section, const char* key,
                                    const char* defaultValue, char* buffer, unsigned long size,
                                    unsigned long* copied, unsigned long flags) {
    if (copied)
        *copied = 0;
    if (!buffer || size == 0)
        return kIniFileInvalidArgument;
    buffer[0] = '\0';
    if (!section || !key || flags != 0)
        return kIniFileInvalidArgument;
    const auto file = findFile(handle);
    if (!file)
        return kIniFileInvalidHandle;

    // bReadString leaves value alone when the entry is missing, so the default remains. An entry
    // that exists but is empty replaces it.
    std::string value = defaultValue ? defaultValue : "";
    file->bReadString(section, key, value);
    // With size 4, "abcdef" is cut to "abc", copied is 3 and the result kIniFileMoreData; "abc"
    // itself just fits.
    const size_t length = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
    if (copied)
        *copied = length;
    return length < value.size() ? kIniFileMoreData : kIniFileOk;
}

unsigned long ulIniFile_DeleteHandle(int* handle) {
    if (!handle)
        return kIniFileInvalidArgument;
    auto& open = openFiles();
    std::lock_guard lock(open.mutex);
    // Handles start at 1, so deleting the same variable again, now 0, gives kIniFileInvalidHandle.
    if (open.files.erase(*handle) == 0)
        return kIniFileInvalidHandle;
    *handle = 0;
    return kIniFileOk;
}
