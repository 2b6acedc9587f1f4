/*
 * Checks how a command line, the properties of the database and the axis names turn into the
 * settings a server starts with. The steps run in the order of a start: parseServerOptions reads
 * the arguments, applyServerProperties fills in what they left open, and addEndpoint completes the
 * argument list meant for Tango. A refusal is a UsageError, and the tests look for a fragment of
 * its text.
 */
#include "tools/tangoserver/ServerOptions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tangosrv::parseServerOptions;
using tangosrv::UsageError;

// A call that returns normally is recorded as a failure and gives an empty string, so the caller's
// search for a fragment fails too instead of stopping the test run. Exceptions of other types pass
// through.
template <typename Call> std::string usageErrorOf(Call&& call) {
    try {
        call();
    } catch (const UsageError& e) {
        return e.what();
    }
    ADD_FAILURE() << "accepted";
    return {};
}

TEST(ServerOptionsTest, OwnOptionsComeFirstAndTheRestGoesToTango) {
    // The word after --referenced becomes the instance name, so that option takes no value.
    const auto options = parseServerOptions(
        {"--set", "motors.ini", "--referenced", "sim", "-nodb", "-ORBendPoint", "giop:tcp:127.0.0.1:10000"});
    EXPECT_EQ(options.setFile, "motors.ini");
    EXPECT_TRUE(options.referenced);
    EXPECT_EQ(options.instance, "sim");
    // Without --prefix the prefix is built from the instance: "sim" gives "station/sim".
    EXPECT_EQ(options.prefix, "station/sim");
    EXPECT_TRUE(options.noDatabase);
    // The list starts with the program name, as argv does, then the instance. The server's own
    // options and their values are gone; the rest keeps its order.
    EXPECT_EQ(options.tangoArguments, (std::vector<std::string>{"lxtangoserver", "sim", "-nodb",
                                                                "-ORBendPoint", "giop:tcp:127.0.0.1:10000"}));
    EXPECT_FALSE(parseServerOptions({"-s", "m.ini", "--prefix", "lab/gonio", "x"}).noDatabase);
}

TEST(ServerOptionsTest, BadCommandLinesSayWhatIsWrong) {
    // The first two cases name no set file together with -nodb or -file=, and are refused while
    // parsing. The bare "sim" is accepted at this stage, because a property may still supply the
    // file.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"sim", "-nodb"}, "no motor set file"},
        {{"sim", "-file=db.txt"}, "no motor set file"},
        {{"--set", "m.ini", "--address"}, "needs a value"},
        {{"--set", "m.ini", "--address", "10.0.0.5", "sim", "-ORBendPoint", "giop:tcp::0"}, "not both"},
        {{"--set", "m.ini", "--address", "10.0.0.5:99", "sim"}, "not a host name or an IPv4 address"},
        {{"--set"}, "needs a value"},
        {{"--set", "m.ini"}, "no instance name"},
        {{"--set", "m.ini", "-nodb"}, "no instance name"},
        {{"--set", "m.ini", "--verbose", "sim"}, "unknown option --verbose"},
        {{"--set", "m.ini", "a/b"}, "must not hold a '/'"},
        {{"--set", "m.ini", "--prefix", "lab", "sim"}, "not of the form domain/family"},
        {{"--set", "m.ini", "--prefix", "lab/go nio", "sim"}, "not of the form domain/family"},
        {{"--set", "m.ini", "sim", "-nodb", "-dlist", "a/b/c"}, "leave out -dlist"},
    };
    for (const auto& [arguments, message] : cases) {
        try {
            parseServerOptions(arguments);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// The server listens on 127.0.0.1 unless an address is named: --address first, then the property;
// an endpoint of the command line is taken as it is.
TEST(ServerOptionsTest, TheServerListensOnLoopbackUnlessAnAddressIsNamed) {
    struct Case {
        std::vector<std::string> arguments;
        std::string propertyAddress;
        std::string endpoint;
    };
    const std::vector<Case> cases = {
        {{"--set", "m.ini", "sim"}, "", "giop:tcp:127.0.0.1:"},
        {{"--set", "m.ini", "sim"}, "station-pc.lab", "giop:tcp:station-pc.lab:"},
        {{"--set", "m.ini", "--address", "10.0.0.5", "sim"}, "station-pc.lab", "giop:tcp:10.0.0.5:"},
        {{"--set", "m.ini", "sim", "-nodb", "-ORBendPoint", "giop:tcp:127.0.0.1:10000"},
         "10.0.0.5",
         "giop:tcp:127.0.0.1:10000"},
    };
    for (const auto& c : cases) {
        auto options = parseServerOptions(c.arguments);
        // The property's address must be in the options before addEndpoint runs, since that call
        // sees nothing but the options.
        tangosrv::applyServerProperties(options, "", c.propertyAddress);
        tangosrv::addEndpoint(options);
        const auto& tango = options.tangoArguments;
        const auto at = std::find(tango.begin(), tango.end(), "-ORBendPoint");
        // These two must end the test on failure, because the next check dereferences the element
        // after the option.
        ASSERT_NE(at, tango.end());
        ASSERT_NE(at + 1, tango.end());
        EXPECT_EQ(*(at + 1), c.endpoint);
        // Guards the case with its own endpoint: addEndpoint must not append a second one.
        EXPECT_EQ(std::count(tango.begin(), tango.end(), "-ORBendPoint"), 1);
    }
}

// With a database the set file may be the server's property; the command line wins.
TEST(ServerOptionsTest, TheSetFileComesFromTheCommandLineOrTheProperty) {
    auto options = parseServerOptions({"sim"});
    EXPECT_TRUE(options.setFile.empty());
    tangosrv::applyServerProperties(options, "/etc/station/motors.ini", "");
    EXPECT_EQ(options.setFile, "/etc/station/motors.ini");
    options = parseServerOptions({"--set", "mine.ini", "sim"});
    tangosrv::applyServerProperties(options, "/etc/station/motors.ini", "");
    EXPECT_EQ(options.setFile, "mine.ini");
    options = parseServerOptions({"sim"});
    // Parsing accepted the missing set file; the refusal comes here, once the property turns out
    // to be empty as well.
    const std::string refused = usageErrorOf([&] { tangosrv::applyServerProperties(options, "", ""); });
    EXPECT_NE(refused.find("property MotorSetFile of dserver/lxtangoserver/sim"), std::string::npos)
        << refused;
    // A set file is passed so that the address alone can be the reason for the refusal.
    const std::string badAddress =
        usageErrorOf([&] { tangosrv::applyServerProperties(options, "m.ini", "giop:tcp:1.2.3.4:5"); });
    EXPECT_NE(badAddress.find("property Address"), std::string::npos) << badAddress;
}

TEST(ServerOptionsTest, DeviceNamesComeFromTheAxisNames) {
    // A space becomes an underscore and an empty name becomes "axis" plus its index. "Theta" at
    // index 3 differs from "theta" only in case, and "motorset" at index 4 would take the name of
    // the set's own device, so both get their index appended.
    EXPECT_EQ(tangosrv::axisDeviceNames("lab/gonio", {"theta", "phi 2", "", "Theta", "motorset"}),
              (std::vector<std::string>{"lab/gonio/theta", "lab/gonio/phi_2", "lab/gonio/axis2",
                                        "lab/gonio/Theta_3", "lab/gonio/motorset_4"}));
    EXPECT_EQ(tangosrv::setDeviceName("lab/gonio"), "lab/gonio/motorset");
}

} // namespace
