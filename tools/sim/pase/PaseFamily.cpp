/*
 * Registers the Pase controller with the simulator program and maps its options to a simulator
 * configuration. paseFamily hands out the option table and start; start combines paseConfig and
 * paseMisbehaviour with the scale options in a ScaledSimulator. The configuration is complete
 * before the simulator is constructed, so unusable values are refused at that point.
 */
#include "tools/sim/pase/PaseFamily.h"

#include "sim/pase/PaseSimulator.h"
#include "tools/sim/ScaleFile.h"

#include <cstdio>

namespace lxsim {
namespace {

// Largest signed 32-bit value, used with both signs, so the range of the switches is symmetric and
// leaves out -2147483648.
constexpr long kMaxSwitch = 2147483647L;

const OptionSpec kOptions[] = {
    {"--sps-date", "YYYYMMDD",
     "date of the controller program (default 20080127); earlier dates\n"
     "home with the reference-run bit and refuse turns with the cylinder down"},
    {"--ref-a", "STEPS", "reference switch of axis A, steps from the start position (default 0)"},
    {"--ref-b", "STEPS", "the same for axis B"},
    {"--no-switch", nullptr, "reference runs stop without finding their switch"},
    {"--referenced", nullptr, "both axes start referenced"},
    {"--max-speed", "STEPS", "speed at 100 %, steps per second (default 20000)"},
    {"--max-accel", "STEPS", "acceleration at 100 %, steps per second squared (default 100000)"},
    {"--highres-speed", nullptr, "speeds in hundredths of a percent"},
    {"--stroke-ms", "MS", "travel time of the stroke cylinder (default 1000)"},
    {"--stroke-down", nullptr, "the cylinder starts in its lower position"},
    {"--late-ms", "MS", "delay of late, gaps and stale (default 1500)"},
    kScaleFileOption,
    kScaleAxesOption,
};

std::unique_ptr<Simulator> start(const Settings& settings) {
    // The scale options go in unparsed beside the configuration; the lambda tells the scales where
    // an axis stands, by its channel letter and in the simulator's own position.
    return std::make_unique<ScaledSimulator<pasesim::PaseSimulator>>(
        paseConfig(settings), paseMisbehaviour(settings), settings.options,
        [](pasesim::PaseSimulator& sim, char channel) { return sim.channelState(channel).position; });
}

} // namespace

Family paseFamily() {
    static const std::vector<MisbehaviourSpec> misbehaviours =
        misbehaviourSpecs(pasesim::misbehaviourNames());
    return {"pase", "Pase controller (axes A and B, stroke cylinder, outputs) on one line", kOptions,
            misbehaviours, &start};
}

pasesim::PaseSimulatorConfig paseConfig(const Settings& settings) {
    const OptionValues& options = settings.options;
    pasesim::PaseSimulatorConfig config;
    // The date is one decimal number, year first, so a later date is also a larger number: 27
    // January 2008 is 20080127.
    config.spsVersionDate =
        static_cast<unsigned long>(options.number("--sps-date", 20080127, 19000101, 29991231));
    config.a.referenceSwitch = options.number("--ref-a", 0, -kMaxSwitch, kMaxSwitch);
    config.b.referenceSwitch = options.number("--ref-b", 0, -kMaxSwitch, kMaxSwitch);
    // One option serves both axes; there is no way here to take the switch from A alone.
    config.a.switchMissing = config.b.switchMissing = options.has("--no-switch");
    config.a.referenced = config.b.referenced = options.has("--referenced");
    config.maxStepsPerSecond = static_cast<double>(options.number("--max-speed", 20000, 1, 10000000));
    config.maxStepsPerSecond2 = static_cast<double>(options.number("--max-accel", 100000, 1, 1000000000));
    config.highResSpeed = options.has("--highres-speed");
    // The option counts milliseconds, the simulator seconds: 1500 becomes 1.5, and 0 is accepted
    // as a stroke without travel time.
    config.strokeSeconds = static_cast<double>(options.number("--stroke-ms", 1000, 0, 600000)) / 1000.0;
    config.strokeUp = !options.has("--stroke-down");
    scaleAxes(options); // checked before the line opens
    // Without a trace the callback stays as the configuration's default left it, and no text is
    // put together for the commands.
    if (settings.trace) {
        config.onCommand = [trace = settings.trace](const std::string& command, const std::string& reply) {
            trace("in: " + command + " out: " + reply);
        };
    }
    return config;
}

pasesim::PaseMisbehaviour paseMisbehaviour(const Settings& settings) {
    return lateRepliesMisbehaviour<pasesim::PaseMisbehaviour>(settings, pasesim::misbehaviourNames());
}

} // namespace lxsim
