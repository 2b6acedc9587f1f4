#pragma once
// Path helpers. Paths from configuration files may be written with '\' and a drive letter
// ("C:\Station\motor.ini") or in this platform's form; both are accepted everywhere.
#include <string>

namespace lx {

enum FileNamePart : unsigned short { kDrive = 1, kDirectory = 2, kName = 4, kExtension = 8 };

// Copies the parts of a path selected by the mask (3 = drive and directory, 12 = name and
// extension) into out, a buffer of 260 characters. The directory keeps its trailing separator.
void splitFileName(const char* path, char* out, unsigned short parts);
std::string splitFileName(const std::string& path, unsigned short parts);

// This platform's form of a path: '\' becomes '/', a leading drive letter ("C:") is dropped.
std::string nativePath(const std::string& path);

bool fileExists(const std::string& path);

} // namespace lx
