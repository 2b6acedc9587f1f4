/*
 * Turns the program's arguments into an Invocation and writes the help texts from the same tables
 * that the parser checks against, so a new entry in a family's option table is both accepted and
 * listed. The first argument picks the family; each later option is looked up in that family's
 * table and then in the shared one. Values of family options are kept as plain text for the family
 * to check when it builds its simulator, while the shared options are interpreted here. Wrong
 * arguments throw UsageError, and helpCommand gives the command that leads the user on.
 */
#include "tools/sim/SimCommandLine.h"

#include <algorithm>

namespace lxsim {
namespace {

// Keeps the count well inside int, to which parseMisbehaviour narrows the parsed long.
constexpr long kMaxMisbehaviourCount = 1000000;

// Each entry needs its own branch in parseCommandLine; an entry without one would be accepted and
// then ignored.
const OptionSpec kSharedOptions[] = {
    {"--misbehave", "KIND[:COUNT]", "misbehave on every reply, or on the next COUNT replies:"},
    {"--trace", nullptr, "write every frame received and the bytes answered to stderr"},
    {"--no-stdin", nullptr, "do not stop when standard input closes"},
    {"--help", nullptr, "this text"},
};

const char* const kServing =
    "Served on the master end of a new pseudo-terminal. The first line of standard output is the\n"
    "device path of the slave end; point the station's COM setting at it (LX_COM<n>=<device path>).\n"
    "Serves until SIGINT or SIGTERM, or until standard input closes (unless --no-stdin).\n";

// The result points into the caller's table, which has to outlive the Invocation that stores the
// pointer.
const Family* findFamily(const std::string& name, std::span<const Family> families) {
    for (const Family& family : families)
        if (name == family.name)
            return &family;
    return nullptr;
}

// Null is not yet an error: parseCommandLine uses it to go on from the family's table to the
// shared one. Names must match exactly, so "--name=value" is not understood.
const OptionSpec* findOption(const std::string& name, std::span<const OptionSpec> options) {
    for (const OptionSpec& option : options)
        if (name == option.name)
            return &option;
    return nullptr;
}

// "a, b, c" of the names of a table's entries.
template <typename Entries> std::string joinedNames(const Entries& entries) {
    std::string names;
    for (const auto& entry : entries)
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// "late:3" gives the kind "late" and the count 3; plain "late" keeps the count -1, which stands
// for all replies. The kind has to be in the family's own table.
Misbehaviour parseMisbehaviour(const std::string& text, const Family& family) {
    Misbehaviour misbehaviour;
    // Without a colon this is npos, and substr(0, npos) below takes the whole text as the kind.
    const std::size_t colon = text.find(':');
    misbehaviour.kind = text.substr(0, colon);
    const bool known =
        std::any_of(family.misbehaviours.begin(), family.misbehaviours.end(),
                    [&](const MisbehaviourSpec& spec) { return misbehaviour.kind == spec.name; });
    if (!known)
        throw UsageError("unknown misbehaviour '" + misbehaviour.kind + "'" +
                         (family.misbehaviours.empty() ? " (this family knows none)"
                                                       : " (" + joinedNames(family.misbehaviours) + ")"));
    // A colon with nothing after it hands parseNumber an empty text, which it refuses, as it does
    // a count of 0.
    if (colon != std::string::npos)
        misbehaviour.count =
            static_cast<int>(parseNumber(text.substr(colon + 1), "--misbehave", 1, kMaxMisbehaviourCount));
    return misbehaviour;
}

// "  --name VALUE" padded to the help column, then the help; continuation lines indented.
void appendOption(std::string& text, const OptionSpec& option) {
    constexpr std::size_t kHelpColumn = 23;
    std::string head =
        "  " + std::string(option.name) + (option.value ? " " + std::string(option.value) : "");
    // At least two spaces must separate the head from its help. "  --no-stdin" has 12 characters
    // and is padded to 23; "  --misbehave KIND[:COUNT]" has 26, so its help starts on the next
    // line.
    if (head.size() + 2 > kHelpColumn)
        head += "\n" + std::string(kHelpColumn, ' ');
    else
        head.resize(kHelpColumn, ' ');
    text += head;
    for (const char* c = option.help; *c; ++c)
        text += *c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, *c);
    text += "\n";
}

// The kinds of --misbehave, one per line below the option.
void appendMisbehaviours(std::string& text, std::span<const MisbehaviourSpec> misbehaviours) {
    for (const MisbehaviourSpec& spec : misbehaviours) {
        std::string line = std::string(25, ' ') + spec.name;
        // Names of up to 10 characters line up (25 + 10 + 2 = 37); a longer one pushes its help to
        // the right but keeps the two spaces.
        line.resize(std::max<std::size_t>(line.size() + 2, 37), ' ');
        text += line + spec.help + "\n";
    }
}

} // namespace

Invocation parseCommandLine(const std::vector<std::string>& args, std::span<const Family> families) {
    Invocation invocation;
    if (args.empty())
        throw UsageError("no family given (" + joinedNames(families) + ")");
    // The one way to return with a null family, so callers must test help before they use family.
    if (args[0] == "--help") {
        invocation.help = true;
        return invocation;
    }
    invocation.family = findFamily(args[0], families);
    if (!invocation.family)
        throw UsageError("unknown family '" + args[0] + "' (" + joinedNames(families) + ")");
    const Family& family = *invocation.family;

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        const OptionSpec* option = findOption(name, family.options);
        // The family's table is searched first, so a family option would hide a shared option of
        // the same name.
        const bool shared = option == nullptr;
        if (shared)
            option = findOption(name, kSharedOptions);
        if (!option)
            throw UsageError("unknown option '" + name + "'");
        std::string value;
        if (option->value) {
            if (i + 1 >= args.size())
                throw UsageError("option " + name + " needs a value");
            // The next argument is taken whatever it looks like, which lets negative values such
            // as "--reference -2000" through. Advancing i keeps the loop from reading the value as
            // an option.
            value = args[++i];
        }
        if (!shared) {
            invocation.options.set(name, value);
        } else if (name == "--help") {
            // Arguments after --help are not looked at, but a mistake before it has already
            // thrown.
            invocation.help = true;
            return invocation;
        } else if (name == "--misbehave") {
            invocation.misbehaviour = parseMisbehaviour(value, family);
        } else if (name == "--trace") {
            invocation.trace = true;
        } else if (name == "--no-stdin") {
            invocation.useStdin = false;
        }
    }
    return invocation;
}

std::string helpText(std::span<const Family> families) {
    std::string text = "Usage: lxsim FAMILY [options]\n"
                       "Simulates the controllers of one family on a serial line.\n";
    text += kServing;
    text += "\nFamilies:\n";
    // A family is dressed up as an option without a value, so that its summary lands in the same
    // help column.
    for (const Family& family : families)
        appendOption(text, {family.name, nullptr, family.summary});
    text += "\n'lxsim FAMILY --help' lists the options of a family.\n";
    return text;
}

std::string familyHelpText(const Family& family) {
    std::string text =
        "Usage: lxsim " + std::string(family.name) + " [options]\nSimulates " + family.summary + ".\n";
    text += kServing;
    text += "\nOptions:\n";
    for (const OptionSpec& option : family.options)
        appendOption(text, option);
    for (const OptionSpec& option : kSharedOptions) {
        // A family without misbehaviours would refuse any kind, so the option is not offered. The
        // conversion to std::string makes this compare characters instead of pointers.
        if (std::string(option.name) == "--misbehave" && family.misbehaviours.empty())
            continue;
        appendOption(text, option);
        if (std::string(option.name) == "--misbehave")
            appendMisbehaviours(text, family.misbehaviours);
    }
    return text;
}

// Only the first argument counts: a mistake after a known family leads to that family's help,
// anything else, including no arguments, to the general one.
std::string helpCommand(const std::vector<std::string>& args, std::span<const Family> families) {
    if (!args.empty() && findFamily(args[0], families))
        return "lxsim " + args[0] + " --help";
    return "lxsim --help";
}

} // namespace lxsim
