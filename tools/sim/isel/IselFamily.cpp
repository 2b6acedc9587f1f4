/*
 * Registers the Isel controller with the simulator program and turns its command line options into
 * a simulator configuration. iselFamily hands out the option table together with start, which
 * builds the served simulator from iselConfig and iselMisbehaviour. Both read the same Settings,
 * and they run before the simulator is constructed, so an unusable value ends in a UsageError
 * first.
 */
#include "tools/sim/isel/IselFamily.h"

#include "sim/isel/IselSimulator.h"

namespace lxsim {
namespace {

constexpr long kMaxCounter = 0x7FFFFF; // the counters are signed 24-bit

const OptionSpec kOptions[] = {
    {"--device", "N", "device number of the controller at power-up, 0 to 9 (default 0)"},
    {"--no-terminator", nullptr,
     "commands end by a pause instead of CR LF; a CR or LF in a\ncommand is answered with \"Fehler\""},
    {"--max-speed", "STEPS", "highest speed, steps per second (default 200000)"},
    {"--start", "LIST", "counters of x, y and z at power-up, comma separated (default 0)"},
    {"--ref", "LIST", "reference switches of x, y and z as counters before the run (default 0)"},
    {"--late-ms", "MS", "delay of the replies of --misbehave late (default 700)"},
};

std::unique_ptr<Simulator> start(const Settings& settings) {
    return std::make_unique<ServedSimulator<iselsim::IselSimulator>>(iselConfig(settings),
                                                                     iselMisbehaviour(settings));
}

void setAxes(const OptionValues& options, const char* name, long (&axes)[3]) {
    // The negative end reaches one further than the positive one, as in two's complement: -8388608
    // to 8388607.
    const std::vector<long> values = options.numbers(name, -kMaxCounter - 1, kMaxCounter);
    if (values.size() > 3)
        throw UsageError(std::string(name) + " gives more than three axes");
    // A shorter list leaves the remaining axes at the configuration's defaults: --start 100,200
    // sets x and y and keeps z.
    for (std::size_t i = 0; i < values.size(); ++i)
        axes[i] = values[i];
}

} // namespace

Family iselFamily() {
    static const std::vector<MisbehaviourSpec> misbehaviours =
        misbehaviourSpecs(iselsim::misbehaviourNames());
    return {"isel", "an Isel CNC controller with axes x, y and z on one line", kOptions, misbehaviours,
            &start};
}

iselsim::IselSimConfig iselConfig(const Settings& settings) {
    const OptionValues& options = settings.options;
    iselsim::IselSimConfig config;
    config.device = static_cast<int>(options.number("--device", 0, 0, 9));
    config.terminator = !options.has("--no-terminator");
    config.maxSpeed = options.number("--max-speed", config.maxSpeed, 1, 10000000);
    setAxes(options, "--start", config.start);
    setAxes(options, "--ref", config.referenceSwitch);
    if (settings.trace) {
        // The trace function is captured by copy, so the callback does not depend on the lifetime
        // of settings.
        config.onCommand = [trace = settings.trace](const std::string& command, const std::string& reply) {
            std::string shown;
            // Read as unsigned char, since a signed char holding 0xFF would be -1 and miss the
            // comparison with 0xFF.
            for (unsigned char c : command)
                shown += c == 0xFF ? std::string("<FF>") : std::string(1, static_cast<char>(c));
            trace("in: " + shown + " out: " + (reply.empty() ? std::string("(nothing)") : reply));
        };
    }
    return config;
}

iselsim::IselMisbehaviour iselMisbehaviour(const Settings& settings) {
    return lateRepliesMisbehaviour<iselsim::IselMisbehaviour>(settings, iselsim::misbehaviourNames());
}

} // namespace lxsim
