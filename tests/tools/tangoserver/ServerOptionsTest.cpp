#include "tools/tangoserver/ServerOptions.h"

#include <gtest/gtest.h>

namespace {

using tangosrv::parseServerOptions;
using tangosrv::UsageError;

TEST(ServerOptionsTest, OwnOptionsComeFirstAndTheRestGoesToTango) {
    const auto options = parseServerOptions(
        {"--set", "motors.ini", "--referenced", "sim", "-nodb", "-ORBendPoint", "giop:tcp:127.0.0.1:10000"});
    EXPECT_EQ(options.setFile, "motors.ini");
    EXPECT_TRUE(options.referenced);
    EXPECT_EQ(options.instance, "sim");
    EXPECT_EQ(options.prefix, "station/sim");
    EXPECT_TRUE(options.noDatabase);
    EXPECT_EQ(options.tangoArguments, (std::vector<std::string>{"lxtangoserver", "sim", "-nodb",
                                                                "-ORBendPoint", "giop:tcp:127.0.0.1:10000"}));
    EXPECT_FALSE(parseServerOptions({"-s", "m.ini", "--prefix", "lab/gonio", "x"}).noDatabase);
}

TEST(ServerOptionsTest, BadCommandLinesSayWhatIsWrong) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"sim"}, "no motor set file"},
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

TEST(ServerOptionsTest, DeviceNamesComeFromTheAxisNames) {
    EXPECT_EQ(tangosrv::axisDeviceNames("lab/gonio", {"theta", "phi 2", "", "Theta", "motorset"}),
              (std::vector<std::string>{"lab/gonio/theta", "lab/gonio/phi_2", "lab/gonio/axis2",
                                        "lab/gonio/Theta_3", "lab/gonio/motorset_4"}));
    EXPECT_EQ(tangosrv::setDeviceName("lab/gonio"), "lab/gonio/motorset");
}

} // namespace
