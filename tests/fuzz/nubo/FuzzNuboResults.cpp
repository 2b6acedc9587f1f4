// Feeds arbitrary results of the goniometer API library to the goniometer axis, through the
// stand-in library: the input up to its first zero byte is the stand-in's configuration text
// (axes, names, units, limits, speeds, sensors, a failing entry with its number and text), read
// after a base configuration of two axes whose keys it may replace (the last value counts), the
// next bytes choose the axis, an entry that fails with an error text of any length, and the axis
// operations. Each operation must end in a result or a registered error; texts must stay within
// the library's buffer size.
#include "Drovan/nubo/NuboMotor.h"
#include "platform/Loader.h"
#include "services/LxTime.h"
#include "services/lxexception.h"
#include "sim/nubo/NuboSimControl.h"
#include "tests/support/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

lx::ManualTickSource fuzzClock;

const char* const kBase = "AXES=2\n"
                          "AXIS0-NAME=Theta\nAXIS0-UNIT=deg\nAXIS0-MINPOSITION=-180\nAXIS0-MAXPOSITION=180\n"
                          "AXIS0-MAXSPEED=20\nAXIS0-ACCELERATION=40\nAXIS0-SENSORS=2\n"
                          "AXIS1-NAME=Phi\nAXIS1-UNIT=deg\nAXIS1-MINPOSITION=0\nAXIS1-MAXPOSITION=360\n"
                          "AXIS1-MAXSPEED=30\n";

struct StandIn {
    plat::Library library{TNuboMotor::cpDllName};
    NubosimResetFunc reset = library.function<NubosimResetFunc>("nubosim_reset");
    NubosimFailFunc fail = library.function<NubosimFailFunc>("nubosim_fail");
};

template <typename F> void attempt(F&& operation) {
    lx::deleteError();
    try {
        operation();
    } catch (unsigned long) {
        // failed calls throw code 0 with the library's text: the text must be registered
        if (lx::errorMessage().empty())
            std::abort();
        lx::deleteError();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("LX_LIBRARY_PATH", LX_FUZZ_LIBRARY_DIR, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testsupport::TempDir dir; // removed when the fuzzer ends
    static StandIn sim;
    if (!sim.reset || !sim.fail)
        std::abort();
    lx::setTickSource(&fuzzClock);
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (!end || static_cast<std::size_t>(data + size - end) < 5)
        return 0;
    const std::string file = dir.write("nubo.cfg", kBase + std::string(reinterpret_cast<const char*>(data),
                                                                       static_cast<std::size_t>(end - data)));
    const std::uint8_t* op = end + 1;
    const std::size_t ops = static_cast<std::size_t>(data + size - op);
    sim.reset();
    if (op[1] & 0x80) {
        // An error text up to two buffers long, so that the library fills the buffer without a terminator.
        const std::string text(static_cast<std::size_t>(op[2]) * 2, 'e');
        sim.fail(op[1] & 0x1F, static_cast<unsigned long>(op[3]) + 1, text.c_str());
    }
    TNuboMotor motor;
    bool ready = false;
    attempt([&] {
        motor.InitInstance(const_cast<char*>(file.c_str()), op[0] % 4);
        ready = true;
    });
    if (!ready)
        return 0;
    std::string text;
    double position = 0;
    double time = 0;
    for (std::size_t i = 4; i < ops; ++i) {
        const double value = static_cast<double>(static_cast<std::int8_t>(op[i])) * 7.5;
        switch (op[i] % 16) {
        case 0:
            attempt([&] { motor.Init(0); });
            break;
        case 1:
            attempt([&] {
                motor.vGetName(text);
                motor.vGetUnit(text);
                if (text.size() > kNuboTextSize)
                    std::abort();
            });
            break;
        case 2:
            attempt([&] { motor.MoveTo(value); });
            break;
        case 3:
            attempt([&] { motor.MoveToAndWait(value); });
            break;
        case 4:
            attempt([&] { motor.SetSpeed(value); });
            break;
        case 5:
            attempt([&] { (void)motor.GetSpeed(); });
            break;
        case 6:
            attempt([&] { (void)motor.IsMotorOn(); });
            break;
        case 7:
            attempt([&] { (void)motor.Stop(); });
            break;
        case 8:
            attempt([&] { (void)(motor.GetMinToMove() + motor.GetMaxToMove() + motor.GetToleranz()); });
            break;
        case 9:
            attempt([&] { (void)motor.GetPosition(); });
            break;
        case 10:
            attempt([&] { (void)motor.GetNextScanPosition(position, time); });
            break;
        case 11:
            attempt([&] { motor.SelectSensor(op[i] >> 4); });
            break;
        case 12:
            attempt([&] {
                const int count = motor.GetSensorCount();
                const int index = motor.GetSensorIndex();
                motor.GetSensorName(index, text);
                if (text.size() > kNuboTextSize || count < 0)
                    std::abort();
                motor.SetSensorOffset(index, motor.GetSensorOffset(index));
            });
            break;
        case 13:
            attempt([&] { (void)(motor.dGetMinSpeed() + motor.dGetNormSpeed() + motor.dGetNormPosition()); });
            break;
        case 14:
            attempt([&] { (void)motor.dCalculateTime(0, value, 10); });
            break;
        default:
            fuzzClock.advance(static_cast<double>(op[i]) * 0.01);
            break;
        }
    }
    return 0;
}
