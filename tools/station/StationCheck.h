#pragma once
// lxstation check SETFILE: checks a motor set file and everything it names (key files, keys and
// their values, motor classes, serial devices, vendor libraries, CAN settings) without creating
// an axis, opening a controller or moving anything.
#include <cstdio>
#include <string>
#include <vector>

namespace station {

// One thing that is wrong: the file, the key (or "[Section] Key" of the set file) and what.
struct Finding {
    std::string file;
    std::string key;
    std::string problem;
};

std::vector<Finding> checkMotorSet(const std::string& setFile);

// "FILE: KEY: PROBLEM", the key left out when a finding concerns the whole file.
std::string findingLine(const Finding& finding);

// The command: one line per finding on out, exit status 0 when there is none, 1 when there is
// one, 2 for a wrong command line (message on err).
int runCheck(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace station
