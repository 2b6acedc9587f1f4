/*
 * Builds the Ecostep simulator from the command line: ecostepConfig makes one drive configuration
 * per node id, and EcostepSimulator starts the line with them and applies the misbehaviour asked
 * for. Misbehaviour names come from two tables, one of the serial line and one of the drives,
 * which the help shows as a single list. The constructor looks a name up in both; a line
 * misbehaviour goes to the simulator with the count, a drive misbehaviour as a flag to each drive.
 */
#include "tools/sim/ecostep/EcostepFamily.h"

#include <algorithm>
#include <cstdio>

namespace lxsim {
namespace {

constexpr long kMaxPosition = 2147483647L;

const OptionSpec kOptions[] = {
    {"--nodes", "LIST", "node ids of the drives on the line, comma separated (default 1)"},
    {"--resolution", "INC", "encoder increments per revolution (default 4096)"},
    {"--reference", "LIST",
     "where homing ends, increments from the start, one value per drive;\n"
     "the last value serves the rest (default -2000)"},
    {"--start", "INC", "position of every drive at power-on, increments (default 0)"},
    {"--commutation-ms", "MS", "duration of the commutation search (default 200)"},
    {"--position-window", "INC",
     "position window 0x6067: target reached within it of the target\n"
     "(default 0; 4294967295: window control off)"},
    {"--settle", "INC", "moves end this many increments short of their target (default 0)"},
    {"--referenced", nullptr, "the drives start referenced"},
    {"--absolute", nullptr, "the drives have an absolute encoder"},
};

// The line's misbehaviours, then those of the drives, "none" last as in the line's table.
std::vector<MisbehaviourSpec> misbehaviours() {
    // The line's table must not be empty, and its last entry must be "none": it is cut off here
    // and added back after the drives' entries.
    const auto line = ecostepsim::serialMisbehaviourNames();
    std::vector<MisbehaviourSpec> specs = misbehaviourSpecs(line.first(line.size() - 1));
    appendMisbehaviours(specs, ecostepsim::driveMisbehaviourNames());
    appendMisbehaviours(specs, line.last(1));
    return specs;
}

class EcostepSimulator : public Simulator {
public:
    explicit EcostepSimulator(const Settings& settings) : simulator_(ecostepConfig(settings)) {
        ecostepsim::SerialMisbehaviour kind = ecostepsim::SerialMisbehaviour::None;
        const std::string& name = settings.misbehaviour.kind;
        const ecostepsim::DriveMisbehaviour drive = ecostepDriveMisbehaviour(settings);
        // A name is unknown only when both lookups fail. The drive lookup shows its failure by a
        // record equal to the default one, with no flag set.
        if (!name.empty() &&
            !serialsim::misbehaviourFromName(ecostepsim::serialMisbehaviourNames(), name, kind) &&
            drive == ecostepsim::DriveMisbehaviour{})
            throw UsageError("unknown misbehaviour '" + name + "'");
        simulator_.start();
        simulator_.setMisbehaviour(kind, settings.misbehaviour.count);
        // The configuration is built again just for its node ids; the same settings give the same
        // drives. The temporary lives until the loop ends because the loop binds directly to its
        // member.
        for (const auto& d : ecostepConfig(settings).drives)
            simulator_.drive(d.nodeId).setMisbehaviour(drive);
    }
    std::string deviceName() const override { return simulator_.deviceName(); }

private:
    ecostepsim::EcostepSerialSim simulator_;
};

std::unique_ptr<Simulator> start(const Settings& settings) {
    return std::make_unique<EcostepSimulator>(settings);
}

} // namespace

Family ecostepFamily() {
    // Family holds only a view of the kinds, so the vector is static to outlive the returned
    // value.
    static const std::vector<MisbehaviourSpec> kinds = misbehaviours();
    return {"ecostep", "Ecostep servo drives behind their serial telegram access", kOptions, kinds, &start};
}

ecostepsim::SerialSimConfig ecostepConfig(const Settings& settings) {
    const OptionValues& options = settings.options;
    ecostepsim::SerialSimConfig config;
    std::vector<long> nodes = options.numbers("--nodes", 1, 127);
    // An option that was not given yields an empty list; one default entry gives a line with a
    // single drive.
    if (nodes.empty())
        nodes.push_back(1);
    std::vector<long> references = options.numbers("--reference", -kMaxPosition, kMaxPosition);
    if (references.empty())
        references.push_back(-2000);
    // Drops any drives that a default configuration brings, so only the nodes named are on the
    // line.
    config.drives.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Compares with the earlier nodes only: "1,2,1" is refused at the third entry, since a
        // drive is later found by its node id.
        for (std::size_t j = 0; j < i; ++j)
            if (nodes[j] == nodes[i])
                throw UsageError("--nodes names node " + std::to_string(nodes[i]) + " twice");
        ecostepsim::DriveConfig drive;
        drive.nodeId = static_cast<int>(nodes[i]);
        drive.encoderResolution =
            static_cast<std::uint32_t>(options.number("--resolution", 4096, 1, 0x7FFFFFFF));
        // Nodes 1,2,3 with --reference 100,200 get 100, 200 and 200. The list is never empty here,
        // so size() - 1 cannot wrap around.
        drive.referenceSwitch = references[std::min(i, references.size() - 1)];
        drive.startPosition = options.number("--start", 0, -kMaxPosition, kMaxPosition);
        drive.commutationMs = static_cast<int>(options.number("--commutation-ms", 200, 0, 600000));
        // The range covers all 32 bits because the highest value is the one that the help gives
        // for switching window control off.
        drive.positionWindow =
            static_cast<std::uint32_t>(options.number("--position-window", 0, 0, 0xFFFFFFFFL));
        drive.settle = options.number("--settle", 0, 0, kMaxPosition);
        drive.referenced = options.has("--referenced");
        if (options.has("--absolute"))
            drive.encoderType = 3;
        config.drives.push_back(drive);
    }
    if (settings.trace) {
        // The hook holds its own copy of the sink and so does not depend on settings staying
        // alive.
        config.onTelegram = [trace = settings.trace](const ecostepsim::Telegram& in, const std::string& out) {
            std::string text = "in:";
            // Exactly a space, two hex digits and the terminating null.
            char byte[4];
            for (std::uint8_t b : in) {
                std::snprintf(byte, sizeof byte, " %02x", b);
                text += byte;
            }
            trace(text + " out: " + out);
        };
    }
    return config;
}

ecostepsim::DriveMisbehaviour ecostepDriveMisbehaviour(const Settings& settings) {
    ecostepsim::DriveMisbehaviour misbehaviour;
    // The drives' table maps a name to a pointer to one of the record's bool members, so the flag
    // is set without a case for each name. An empty name or one of the line's own leaves the
    // record at its default unless this table has it too.
    bool ecostepsim::DriveMisbehaviour::*flag = nullptr;
    if (serialsim::misbehaviourFromName(ecostepsim::driveMisbehaviourNames(), settings.misbehaviour.kind,
                                        flag))
        misbehaviour.*flag = true;
    return misbehaviour;
}

} // namespace lxsim
