/*
 * Opens output files through a file descriptor, because fopen offers no portable way to refuse
 * links or set the mode, and creates a chain of folders from the top down.
 */
#include "services/OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace lx {

std::FILE* openOutputFile(const std::string& path, bool append, mode_t mode) {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = open(path.c_str(), flags, mode);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, append ? "a" : "w");
    if (!file) {
        // close may change errno, which the caller reads for the reason.
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

bool makeFolders(const std::string& folder, mode_t mode) {
    if (folder.empty())
        return true;
    std::filesystem::path built;
    for (const auto& part : std::filesystem::path(folder)) {
        built /= part;
        // EEXIST also comes for a plain file, so the stat below decides.
        if (mkdir(built.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace lx
