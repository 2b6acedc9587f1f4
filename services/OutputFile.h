#pragma once
// Files the programs create in folders that other users may share (logs, readings): a final
// link is never followed, and the file gets the given mode when it is created.
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace lx {

// Opens `path` for writing (appending or from the start) without following a final symbolic
// link; a new file gets `mode`. Null with errno set when it cannot be opened (ELOOP for a link).
std::FILE* openOutputFile(const std::string& path, bool append, mode_t mode);

// Creates the missing folders of `folder` with `mode`; true when the folder exists afterwards.
bool makeFolders(const std::string& folder, mode_t mode);

} // namespace lx
