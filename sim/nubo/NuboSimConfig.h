#pragma once
// The configuration file of the stand-in goniometer API library, one KEY=VALUE per line
// (keys without regard to case, blanks around key and value ignored, '#' and ';' lines and
// blank lines skipped):
//   AXES=<n>                     number of axes, 1 to 16 (mandatory)
//   SCANINTERVAL=<ms>            time between the positions of a running scan (default 100)
//   FAIL=<entry> <number> <text> every call of that table entry fails with the number and text
//   AXIS<i>-NAME, AXIS<i>-UNIT   name and unit of axis i (library index from 0, mandatory)
//   AXIS<i>-MINPOSITION, -MAXPOSITION (mandatory), -NORMPOSITION (0), -TOLERANCE (0.01),
//   AXIS<i>-POSITION (start position, default NORMPOSITION)
//   AXIS<i>-MINSPEED (0), -MAXSPEED (mandatory; 0: a locked axis), -NORMSPEED (MAXSPEED), in unit/s
//   AXIS<i>-ACCELERATION (unit/s^2, 0 = no ramps, default 0)
//   AXIS<i>-SENSORS (1), AXIS<i>-SENSOR<s>-NAME ("Sensor<s>"), AXIS<i>-SENSOR<s>-OFFSET (0)
#include <string>
#include <vector>

namespace nubosim {

struct SensorSettings {
    std::string name;
    double offset = 0;
};

struct AxisSettings {
    std::string name;
    std::string unit;
    double minPosition = 0;
    double maxPosition = 0;
    double normPosition = 0;
    double tolerance = 0.01;
    double startPosition = 0;
    double minSpeed = 0;
    double maxSpeed = 0;
    double normSpeed = 0;
    double acceleration = 0;
    std::vector<SensorSettings> sensors;
};

struct FailureRequest {
    int entry = -1; // -1: none
    unsigned long number = 0;
    std::string text;
};

struct LibrarySettings {
    std::vector<AxisSettings> axes;
    int scanIntervalMs = 100;
    FailureRequest failure;
};

constexpr int kMaxAxes = 16;
constexpr int kMaxSensors = 16;
constexpr int kTableEntries = 53;

// Reads and checks a configuration file. Returns false with a message naming the file, and the
// line or key, when the file cannot be read or a value is missing or unusable.
bool readSettings(const std::string& file, LibrarySettings& settings, std::string& error);

} // namespace nubosim
