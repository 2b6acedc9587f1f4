/*
 * Turns the command line into one ServerOptions and derives the device names and the listening
 * endpoint from it. parseServerOptions splits the arguments at the instance name: the program's
 * own options stand before it, the Tango options after it. With a database, applyServerProperties
 * then fills in what the command line left empty. addEndpoint has to come last, because it sets
 * endpointGiven and an address property applied after that would be ignored. Input that fails a
 * check ends in a UsageError whose text names the offending option or value.
 */
#include "tools/tangoserver/ServerOptions.h"

#include <algorithm>
#include <cctype>

namespace tangosrv {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Wants exactly one '/' with text on both sides: "station/sim" passes, while "station", "/sim",
// "station/" and "a/b/c" fail. An empty prefix has no '/' and fails too.
bool validPrefix(const std::string& prefix) {
    const auto slash = prefix.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == prefix.size() ||
        prefix.find('/', slash + 1) != std::string::npos)
        return false;
    return std::all_of(prefix.begin(), prefix.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '/';
    });
}

// A host name or dotted address; it goes into an endpoint, so nothing else may be in it.
bool validAddress(const std::string& address) {
    // An empty address passes, as all_of is true for no characters, so the callers test for empty
    // first. ':' is refused, which keeps an address from bringing its own port into the endpoint.
    return address.size() <= 253 && std::all_of(address.begin(), address.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '-';
           });
}

// Replaces one character for one, so "X Achse" becomes "X_Achse" and only an empty name gives an
// empty result. A '/' is replaced as well and cannot add a level to the device name.
std::string memberName(const std::string& name) {
    std::string member;
    for (unsigned char c : name)
        member += (std::isalnum(c) || c == '_' || c == '-' || c == '.') ? static_cast<char>(c) : '_';
    return member;
}

} // namespace

ServerOptions parseServerOptions(const std::vector<std::string>& arguments) {
    ServerOptions options;
    size_t i = 0;
    // Moves i onto the value, so that the loop's own ++i lands on the next option: for "--set
    // m.ini sim" i goes from 0 to 1 here and then to 2. The value is taken as it stands, even when
    // it starts with '-'.
    auto value = [&](const std::string& option) {
        if (i + 1 >= arguments.size())
            throw UsageError("option " + option + " needs a value");
        return arguments[++i];
    };
    for (; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--help" || a == "-h") {
            options.help = true;
            return options;
        }
        if (a == "--set" || a == "-s")
            options.setFile = value(a);
        else if (a == "--prefix")
            options.prefix = value(a);
        else if (a == "--address")
            options.address = value(a);
        else if (a == "--referenced")
            options.referenced = true;
        else if (a.rfind("--", 0) == 0)
            throw UsageError("unknown option " + a);
        else
            break;
    }
    // The loop above also stops at an argument with a single dash, so a Tango option such as -nodb
    // placed before the instance name is refused here.
    if (i >= arguments.size() || arguments[i].empty() || arguments[i][0] == '-')
        throw UsageError("no instance name (the name of this server in Tango, for example 'sim')");
    options.instance = arguments[i];
    if (options.instance.find('/') != std::string::npos)
        throw UsageError("the instance name '" + options.instance + "' must not hold a '/'");
    // Instance "sim" gives "station/sim"; memberName makes the derived family fit the check that
    // follows.
    if (options.prefix.empty())
        options.prefix = "station/" + memberName(options.instance);
    if (!validPrefix(options.prefix))
        throw UsageError("the device prefix '" + options.prefix +
                         "' is not of the form domain/family (letters, digits, '_', '-', '.')");
    options.tangoArguments.push_back("lxtangoserver");
    // i still points at the instance name, so that name becomes the first argument after the
    // program name, ahead of the Tango options.
    for (; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-dlist")
            throw UsageError("the device names come from the motor set (--prefix); leave out -dlist");
        if (a == "-nodb")
            options.noDatabase = true;
        if (a.rfind("-file=", 0) == 0)
            options.fileDatabase = true;
        if (a == "-ORBendPoint" || a.rfind("-ORBendPoint=", 0) == 0)
            options.endpointGiven = true;
        options.tangoArguments.push_back(a);
    }
    // With a database the file may still come from a property, so its absence is an error here
    // only when none is used.
    if (options.setFile.empty() && !options.useDatabase())
        throw UsageError("no motor set file (--set FILE)");
    if (options.endpointGiven && !options.address.empty())
        throw UsageError("give the address either with --address or in -ORBendPoint, not both");
    if (!options.address.empty() && !validAddress(options.address))
        throw UsageError("the address '" + options.address + "' is not a host name or an IPv4 address");
    return options;
}

std::string adminDeviceName(const ServerOptions& options) {
    return "dserver/lxtangoserver/" + options.instance;
}

void applyServerProperties(ServerOptions& options, const std::string& setFile, const std::string& address) {
    if (options.setFile.empty())
        options.setFile = setFile;
    if (options.setFile.empty())
        throw UsageError(std::string("no motor set file: give --set FILE or the property ") +
                         kSetFileProperty + " of " + adminDeviceName(options));
    // The property counts only when the command line gives neither --address nor an endpoint;
    // otherwise it is not even checked.
    if (options.address.empty() && !options.endpointGiven && !address.empty()) {
        if (!validAddress(address))
            throw UsageError(std::string("the property ") + kAddressProperty + " of " +
                             adminDeviceName(options) + " ('" + address +
                             "') is not a host name or an IPv4 address");
        options.address = address;
    }
}

void addEndpoint(ServerOptions& options) {
    if (options.endpointGiven)
        return;
    options.tangoArguments.push_back("-ORBendPoint");
    options.tangoArguments.push_back(
        "giop:tcp:" + (options.address.empty() ? kDefaultAddress : options.address) + ":");
    // Makes a second call add nothing.
    options.endpointGiven = true;
}

std::string serverHelpText() {
    return "Usage: lxtangoserver [--set FILE] [--prefix DOMAIN/FAMILY] [--address HOST] [--referenced] "
           "INSTANCE\n"
           "                     [TANGO OPTIONS]\n"
           "Exports the axes of a motor set file as Tango devices: one device per axis\n"
           "(PREFIX/<axis name>, class LxMotorAxis) and one for the whole set (PREFIX/motorset,\n"
           "class LxMotorSet). PREFIX defaults to station/INSTANCE.\n"
           "  --set FILE      the motor set file (with a database also the property MotorSetFile)\n"
           "  --prefix D/F    domain and family of the device names\n"
           "  --address HOST  listen on this address of the station (default 127.0.0.1; with a\n"
           "                  database also the property Address); opens the server to that network\n"
           "  --referenced    declare every axis referenced at start (no reference run)\n"
           "Without a Tango database, on one machine:\n"
           "  lxtangoserver --set motors.ini sim -nodb -ORBendPoint giop:tcp:127.0.0.1:10000\n"
           "With a database (TANGO_HOST set): the server registers its devices, then serves them:\n"
           "  lxtangoserver --set motors.ini sim\n";
}

std::vector<std::string> axisDeviceNames(const std::string& prefix,
                                         const std::vector<std::string>& axisNames) {
    std::vector<std::string> names;
    // Result i belongs to axis i. With prefix "station/sim" the axes "X", "x" and "" give
    // "station/sim/X", "station/sim/x_1" and "station/sim/axis2".
    for (size_t i = 0; i < axisNames.size(); ++i) {
        std::string member = memberName(axisNames[i]);
        if (member.empty())
            member = "axis" + std::to_string(i);
        std::string name = prefix + "/" + member;
        // Compares without letter case and also reserves the set's own name: an axis "MotorSet" at
        // index 0 becomes "MotorSet_0".
        const auto taken = [&](const std::string& candidate) {
            return lower(candidate) == lower(setDeviceName(prefix)) ||
                   std::any_of(names.begin(), names.end(),
                               [&](const std::string& n) { return lower(n) == lower(candidate); });
        };
        if (taken(name))
            name += "_" + std::to_string(i);
        names.push_back(name);
    }
    return names;
}

std::string setDeviceName(const std::string& prefix) {
    return prefix + "/motorset";
}

} // namespace tangosrv
