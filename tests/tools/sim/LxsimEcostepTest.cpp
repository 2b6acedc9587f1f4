// "lxsim ecostep" as a child process: a driver initialises, moves and reads a drive on its
// pseudo-terminal, a misbehaviour given on the command line reaches the driver, bad options fail.
#include "Drovan/ecostep/EcostepDrv.h"
#include "platform/SerialDevice.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ExpectError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program with a pipe on its standard input (closing it ends the program) and its first line.
class TLxsimEcostep {
public:
    // Starts the program and waits for its device path. If a pipe cannot be made, pid_ stays -1
    // and the path stays empty, which a test can notice through device().
    explicit TLxsimEcostep(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Comes after the two dup2 actions, as these run in order and need the originals still
        // open. The child must not keep in[1] in particular: holding a write end of its own
        // standard input, it would never see that input end.
        for (int fd : {in[0], in[1], out[0], out[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        args.insert(args.begin(), {LX_LXSIM_PROGRAM, "ecostep"});
        // Holds pointers into the strings of args, so args must be complete before this is filled
        // and must stay unchanged until the spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, LX_LXSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With this write end still open here, the read below would not report end of file if the
        // program died before printing its path.
        close(out[1]);
        stdin_ = in[1];
        // The device path, within 10 s.
        for (char c = 0; read(out[0], &c, 1) == 1 && c != '\n';) {
            pollfd p{out[0], POLLIN, 0};
            device_ += c;
            if (poll(&p, 1, 10000) <= 0)
                break;
        }
        close(out[0]);
    }
    // The close has to come first: the end of standard input is what makes the program finish, and
    // waitpid without WNOHANG blocks until it does. A program that never started has pid_ at -1
    // and is not waited for.
    ~TLxsimEcostep() {
        close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& device() const { return device_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string device_;
};

// The numbers tie the parts together: communication number 1 is the port given to
// setSerialDevicePath, and device id 3 is the node the simulator is started with.
std::string driverFile(testsupport::TempDir& dir) {
    return dir.write("drive.cfg", "MOTORDRIVER1-COMMNUMBER=1\nMOTORDRIVER1-DeviceId=3\n");
}

TEST(LxsimEcostep, ServesADriveThatInitialisesMovesAndReads) {
    testsupport::TempDir dir;
    TLxsimEcostep sim({"--nodes", "3", "--referenced", "--commutation-ms", "0"});
    // rfind with position 0 is a test for the prefix. Without a path there is nothing to connect
    // to, so the test stops here.
    ASSERT_EQ(sim.device().rfind("/dev/", 0), 0u) << sim.device();
    plat::setSerialDevicePath(1, sim.device());
    {
        // The inner block ends the driver while the program still serves the line; sim, declared
        // outside, is destroyed later.
        TEcostepDriver driver(1, 20, 100, 200);
        const std::string file = driverFile(dir);
        driver.InitInstance(const_cast<char*>(file.c_str()), 1);
        driver.Init();
        EXPECT_EQ(driver.ulGetReferenceOk(), 1u);
        driver.MoveTo(2, 20);
        driver.WaitUntilEnd();
        EXPECT_NEAR(driver.GetPos(), 2, 0.1);
    }
    plat::setSerialDevicePath(1, "");
}

TEST(LxsimEcostep, AMisbehaviourOfTheCommandLineReachesTheDriver) {
    testsupport::TempDir dir;
    TLxsimEcostep sim({"--nodes", "3", "--misbehave", "checksum:1"});
    plat::setSerialDevicePath(1, sim.device());
    {
        TEcostepDriver driver(1, 20, 100, 200);
        const std::string file = driverFile(dir);
        driver.InitInstance(const_cast<char*>(file.c_str()), 1);
        // The count in "checksum:1" covers a single reply. The first Init meets it and must report
        // it; the second, on the same driver, must then get through, as an exception there would
        // fail the test.
        EXPECT_EQ(testsupport::thrownMessage([&] { driver.Init(); }, lx::kErrDevice), "Invalid check sum");
        driver.Init();
    }
    plat::setSerialDevicePath(1, "");
    lx::deleteError();
}

TEST(LxsimEcostep, BadOptionsFailWithTheirMessages) {
    testsupport::TempDir dir;
    // The temporary vector lives as long as the loop, so the bound references stay valid. These
    // cases use runProcess because they need standard error and the exit status, which
    // TLxsimEcostep does not collect.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--nodes", "1,1"}, "--nodes names node 1 twice"},
             {{"--nodes", "128"}, "--nodes"},
             {{"--misbehave", "loud"}, "unknown misbehaviour 'loud'"},
         }) {
        std::vector<std::string> argv{LX_LXSIM_PROGRAM, "ecostep"};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::ProcessOutcome outcome = testsupport::runProcess(argv, dir.path());
        EXPECT_NE(outcome.status, 0) << args[0];
        // The message need only occur somewhere in the output; for node 128 just the option's name
        // is asked for.
        EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
    }
}

} // namespace
