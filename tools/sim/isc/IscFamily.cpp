/*
 * Starts the ISC simulator from the command line, with the writer that lets card axes follow its
 * channels. iscConfig turns the options into limits, controllers and the trace hook, and
 * iscMisbehaviour fills the misbehaviour record. Both run as arguments of the constructor in
 * start, so an unusable value throws UsageError before a simulator object exists.
 */
#include "tools/sim/isc/IscFamily.h"

#include "sim/isc/IscPrintable.h"
#include "sim/isc/IscSimulator.h"
#include "tools/sim/ScaleFile.h"

#include <algorithm>
#include <cstdio>

namespace lxsim {
namespace {

// Each controller gets a different digit as its default address; with a higher limit the defaults
// in iscConfig would repeat.
constexpr long kMaxControllers = 10;
constexpr long kMaxSwitch = 2147483647L;

const OptionSpec kOptions[] = {
    {"--controllers", "N", "controllers on the line, 1 to 10 (default 1)"},
    {"--address", "LIST",
     "stored network address and group of each controller, comma\n"
     "separated digit and letter, e.g. 1A,2A (default 1A, 2A, ...)"},
    {"--min-speed", "STEPS", "lowest programmed speed, steps per second (default 10)"},
    {"--max-speed", "STEPS", "highest programmed speed, steps per second (default 40000)"},
    {"--max-accel", "STEPS", "highest acceleration, steps per second squared (default 1000000)"},
    {"--ref-a", "LIST",
     "reference switch of channel A, steps from the start position, one\n"
     "value per controller; the last value serves the rest (default 0)"},
    {"--ref-b", "LIST", "the same for channel B"},
    {"--referenced", nullptr, "the channels start with 'reference OK'"},
    {"--no-completion", nullptr, "no completion messages when a motion ends"},
    {"--late-ms", "MS", "delay of the late bytes of --misbehave late (default 1500)"},
    kScaleFileOption,
    kScaleAxesOption,
};

std::unique_ptr<Simulator> start(const Settings& settings) {
    // The card axes follow the channels of the first controller.
    return std::make_unique<ScaledSimulator<iscsim::IscSimulator>>(
        iscConfig(settings), iscMisbehaviour(settings), settings.options,
        [](iscsim::IscSimulator& sim, char channel) { return sim.channelState(0, channel).position; });
}

// "3B" gives address 3 and group 'B'. The length is tested first, so both characters exist when
// they are looked at.
void setAddress(iscsim::IscControllerConfig& controller, const std::string& address) {
    if (address.size() != 2 || address[0] < '0' || address[0] > '9' || address[1] < 'A' || address[1] > 'Z')
        throw UsageError("invalid address '" + address + "' (a digit and a capital letter, e.g. 3B)");
    controller.address = address[0] - '0';
    controller.group = address[1];
}

} // namespace

Family iscFamily() {
    // Static because the returned Family only refers to the entries.
    static const std::vector<MisbehaviourSpec> misbehaviours = misbehaviourSpecs(iscsim::misbehaviourNames());
    return {"isc", "ISC stepper controllers (channels A and B) on one line", kOptions, misbehaviours, &start};
}

iscsim::IscSimulatorConfig iscConfig(const Settings& settings) {
    const OptionValues& options = settings.options;
    iscsim::IscSimulatorConfig config;
    // The fallbacks are the values the simulator's own configuration starts with, so the defaults
    // quoted in kOptions have to be kept in step with them.
    config.limits.minStepsPerSecond =
        options.number("--min-speed", config.limits.minStepsPerSecond, 0, 10000000);
    config.limits.maxStepsPerSecond =
        options.number("--max-speed", config.limits.maxStepsPerSecond, 1, 10000000);
    config.limits.maxStepsPerSecond2 =
        options.number("--max-accel", config.limits.maxStepsPerSecond2, 1, 1000000000);
    // Tested after both options are read, since one alone can cause the conflict: with a lowest
    // speed of 10, --max-speed 5 is refused. Equal speeds pass.
    if (config.limits.minStepsPerSecond > config.limits.maxStepsPerSecond)
        throw UsageError("--min-speed is above --max-speed");
    config.completionMessages = !options.has("--no-completion");

    config.controllers.assign(
        static_cast<std::size_t>(options.number("--controllers", 1, 1, kMaxControllers)), {});
    const std::vector<std::string> addresses = options.list("--address");
    // Fewer addresses than controllers are fine, as the rest keep their defaults. Surplus
    // reference switch values, in contrast, are ignored.
    if (addresses.size() > config.controllers.size())
        throw UsageError("--address names more controllers than --controllers gives");
    std::vector<long> refA = options.numbers("--ref-a", -kMaxSwitch, kMaxSwitch);
    std::vector<long> refB = options.numbers("--ref-b", -kMaxSwitch, kMaxSwitch);
    // Goes through pointers so that the lists themselves get the default. Both must have an entry,
    // or size() - 1 below would wrap around.
    for (std::vector<long>* switches : {&refA, &refB})
        if (switches->empty())
            switches->push_back(0);
    const bool referenced = options.has("--referenced");
    for (std::size_t i = 0; i < config.controllers.size(); ++i) {
        iscsim::IscControllerConfig& controller = config.controllers[i];
        // Counts 1 to 9 and then 0 for the tenth controller, as an address is a single digit. An
        // entry of --address replaces both the digit and the group.
        controller.address = static_cast<int>((i + 1) % 10);
        controller.group = 'A';
        if (i < addresses.size())
            setAddress(controller, addresses[i]);
        // With three controllers, --ref-a 100,200 gives 100, 200 and 200.
        controller.a.referenceSwitch = refA[std::min(i, refA.size() - 1)];
        controller.b.referenceSwitch = refB[std::min(i, refB.size() - 1)];
        controller.a.referenced = controller.b.referenced = referenced;
    }

    // The result is dropped: the call is made for its UsageError, and the scale writer gets the
    // same options later.
    scaleAxes(options); // checked before the line opens
    if (settings.trace) {
        // The sink is copied into the hook, which may outlast settings.
        config.onFrame = [trace = settings.trace](const iscsim::IscReceivedFrame& frame) {
            char time[32];
            std::snprintf(time, sizeof time, "%.3f", frame.time);
            trace(std::string(time) + " in: " + iscsim::printable(frame.frame) +
                  (frame.checkSumOk ? "" : " (check sum wrong)") + " out: " + iscsim::printable(frame.reply));
        };
    }
    return config;
}

// Only the record type is spelled out; the type of the kind is deduced from the table, which
// therefore has to arrive as a std::span. Without --late-ms the record keeps its own default
// delay.
iscsim::IscMisbehaviour iscMisbehaviour(const Settings& settings) {
    return lateRepliesMisbehaviour<iscsim::IscMisbehaviour>(settings, iscsim::misbehaviourNames());
}

} // namespace lxsim
