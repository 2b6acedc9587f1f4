#pragma once
// Key files of axes and drivers.
//
// Format: one entry per line, KEY=VALUE. Blanks around key and value are ignored, keys are
// compared without regard to case, the first entry of a key counts. Blank lines, lines that
// start with '#' or ';', "[section]" lines and lines without '=' are skipped, so the rest of a
// damaged file is still read. Values longer than 255 characters are cut to 255. Only regular
// files are read; one beyond the bounds of lx::readTextLines reads as a file without keys.

// Looks the full key up (for example "MOTOR3-MAXSPEED") and copies its value into the caller's
// buffer of 256 characters. Returns 0 when found, non-zero when the key or the file is missing.
int GetCfgParameter(const char* file, char* value, const char* key);
// The same, converting the value as a leading decimal integer (0 when it has none, the nearest
// limit of int beyond its range).
int GetCfgParameter(const char* file, int* value, const char* key);

namespace lx {

constexpr int kCfgValueSize = 256;

// Throws 0x5100000 "Configurationfile '%s' not found" or "Configurationfile '%s': kein Lesezugriff"
// with the given location when the file is missing or unreadable, and "Configurationfile '%s': %s"
// with the reason when a regular file is beyond the bounds of lx::readTextLines ("line 2 longer
// than 65536 bytes", "larger than 16777216 bytes").
void checkConfigFile(const char* file, const char* unit, int line);

// Drops the cached contents of key files (they are re-read when their modification time changes).
void clearCfgCache();

} // namespace lx
