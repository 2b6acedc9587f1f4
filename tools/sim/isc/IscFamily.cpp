#include "tools/sim/isc/IscFamily.h"

#include "sim/isc/IscPrintable.h"
#include "sim/isc/IscSimulator.h"
#include "tools/sim/ScaleFile.h"

#include <algorithm>
#include <cstdio>

namespace lxsim {
namespace {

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
    return std::make_unique<ScaledSimulator<iscsim::TIscSimulator>>(
        iscConfig(settings), iscMisbehaviour(settings), settings.options,
        [](iscsim::TIscSimulator& sim, char channel) { return sim.channelState(0, channel).dPosition; });
}

void setAddress(iscsim::TIscControllerConfig& controller, const std::string& address) {
    if (address.size() != 2 || address[0] < '0' || address[0] > '9' || address[1] < 'A' || address[1] > 'Z')
        throw UsageError("invalid address '" + address + "' (a digit and a capital letter, e.g. 3B)");
    controller.iAddress = address[0] - '0';
    controller.cGroup = address[1];
}

} // namespace

Family iscFamily() {
    static const std::vector<MisbehaviourSpec> misbehaviours = misbehaviourSpecs(iscsim::misbehaviourNames());
    return {"isc", "ISC stepper controllers (channels A and B) on one line", kOptions, misbehaviours, &start};
}

iscsim::TIscSimulatorConfig iscConfig(const Settings& settings) {
    const OptionValues& options = settings.options;
    iscsim::TIscSimulatorConfig config;
    config.limits.lMinStepsPerSecond =
        options.number("--min-speed", config.limits.lMinStepsPerSecond, 0, 10000000);
    config.limits.lMaxStepsPerSecond =
        options.number("--max-speed", config.limits.lMaxStepsPerSecond, 1, 10000000);
    config.limits.lMaxStepsPerSecond2 =
        options.number("--max-accel", config.limits.lMaxStepsPerSecond2, 1, 1000000000);
    if (config.limits.lMinStepsPerSecond > config.limits.lMaxStepsPerSecond)
        throw UsageError("--min-speed is above --max-speed");
    config.bCompletionMessages = !options.has("--no-completion");

    config.controllers.assign(
        static_cast<std::size_t>(options.number("--controllers", 1, 1, kMaxControllers)), {});
    const std::vector<std::string> addresses = options.list("--address");
    if (addresses.size() > config.controllers.size())
        throw UsageError("--address names more controllers than --controllers gives");
    std::vector<long> refA = options.numbers("--ref-a", -kMaxSwitch, kMaxSwitch);
    std::vector<long> refB = options.numbers("--ref-b", -kMaxSwitch, kMaxSwitch);
    for (std::vector<long>* switches : {&refA, &refB})
        if (switches->empty())
            switches->push_back(0);
    const bool referenced = options.has("--referenced");
    for (std::size_t i = 0; i < config.controllers.size(); ++i) {
        iscsim::TIscControllerConfig& controller = config.controllers[i];
        controller.iAddress = static_cast<int>((i + 1) % 10);
        controller.cGroup = 'A';
        if (i < addresses.size())
            setAddress(controller, addresses[i]);
        controller.a.lReferenceSwitch = refA[std::min(i, refA.size() - 1)];
        controller.b.lReferenceSwitch = refB[std::min(i, refB.size() - 1)];
        controller.a.bReferenced = controller.b.bReferenced = referenced;
    }

    scaleAxes(options); // checked before the line opens
    if (settings.trace) {
        config.onFrame = [trace = settings.trace](const iscsim::TIscReceivedFrame& frame) {
            char time[32];
            std::snprintf(time, sizeof time, "%.3f", frame.dTime);
            trace(std::string(time) + " in: " + iscsim::sPrintable(frame.sFrame) +
                  (frame.bCheckSumOk ? "" : " (check sum wrong)") +
                  " out: " + iscsim::sPrintable(frame.sReply));
        };
    }
    return config;
}

iscsim::TIscMisbehaviour iscMisbehaviour(const Settings& settings) {
    return lateRepliesMisbehaviour<iscsim::TIscMisbehaviour>(settings, iscsim::misbehaviourNames());
}

} // namespace lxsim
