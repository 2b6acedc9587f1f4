#pragma once
// A family of the simulator program: the controllers of one kind on a serial line. A family
// gives its name, its options and misbehaviours for the command line, and a function that builds
// its simulator on a new pseudo-terminal; tools/sim/SimFamilies.cpp lists the families.
#include "sim/serial/MisbehaviourNames.h"
#include "tools/sim/SimOptions.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lxsim {

// A misbehaviour of --misbehave: its name and what the simulator then does.
struct MisbehaviourSpec {
    const char* name;
    const char* help;
};

struct Misbehaviour {
    std::string kind; // a name of the family's table; empty: none asked for
    int count = -1;   // replies affected; -1 = all
};

// One line of --trace output, without line end; written to standard error.
using TraceSink = std::function<void(const std::string& line)>;

// What a family builds its simulator from.
struct Settings {
    OptionValues options;
    Misbehaviour misbehaviour;
    TraceSink trace; // null without --trace
};

// A simulator serving the master end of a pseudo-terminal until it is destroyed.
class Simulator {
public:
    virtual ~Simulator() = default;
    // Path of the slave end, for the station's COM setting.
    virtual std::string deviceName() const = 0;
};

// A family's simulator class (start, setMisbehaviour, deviceName) started on construction.
template <typename Sim> class ServedSimulator : public Simulator {
public:
    template <typename Config, typename Misbehaviour>
    ServedSimulator(Config config, const Misbehaviour& misbehaviour) : simulator_(std::move(config)) {
        simulator_.start();
        simulator_.setMisbehaviour(misbehaviour);
    }
    std::string deviceName() const override { return simulator_.deviceName(); }

private:
    Sim simulator_;
};

// The entries of a simulator's misbehaviour table, for the help and the check of --misbehave.
template <typename Kind>
void appendMisbehaviours(std::vector<MisbehaviourSpec>& specs,
                         std::span<const serialsim::MisbehaviourName<Kind>> table) {
    for (const serialsim::MisbehaviourName<Kind>& entry : table)
        specs.push_back({entry.name, entry.help});
}

template <typename Kind>
std::vector<MisbehaviourSpec> misbehaviourSpecs(std::span<const serialsim::MisbehaviourName<Kind>> table) {
    std::vector<MisbehaviourSpec> specs;
    appendMisbehaviours(specs, table);
    return specs;
}

// The misbehaviour asked for on the command line, for simulators whose misbehaviour record has a
// kind (kind, named in the simulator's table), a count (count) and the delay of late replies
// (lateMs, from --late-ms). UsageError for a kind the family does not know.
template <typename Record, typename Kind>
Record lateRepliesMisbehaviour(const Settings& settings,
                               std::span<const serialsim::MisbehaviourName<Kind>> names) {
    Record record;
    if (!settings.misbehaviour.kind.empty() &&
        !serialsim::misbehaviourFromName(names, settings.misbehaviour.kind, record.kind))
        throw UsageError("unknown misbehaviour '" + settings.misbehaviour.kind + "'");
    record.count = settings.misbehaviour.count;
    record.lateMs = static_cast<int>(settings.options.number("--late-ms", record.lateMs, 0, 600000));
    return record;
}

// Builds the simulator and starts it on a new pseudo-terminal. Throws UsageError for option
// values it cannot use, std::exception when it cannot start.
using StartFunction = std::unique_ptr<Simulator> (*)(const Settings& settings);

struct Family {
    const char* name;    // first argument of the program ("isc")
    const char* summary; // one line for the list of families, and the first line of its help
    std::span<const OptionSpec> options;
    std::span<const MisbehaviourSpec> misbehaviours;
    StartFunction start;
};

} // namespace lxsim
