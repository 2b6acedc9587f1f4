/*
 * Runs the lxsim program as a real child process and checks what a user meets: the device path on
 * standard output, trace and error texts on standard error, and the exit status. TLxsim owns the
 * process and its three pipes. A test that uses the line first reads the printed path, since that
 * is where the client has to connect. Standard error is read to its end once the program has
 * stopped or is stopping by itself; while it runs on, such a read would last until its timeout.
 */
#include "sim/isc/IscCheckSum.h"
#include "sim/isc/IscPrintable.h"
#include "tests/sim/isc/IscLineClient.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child gets
// the test's own environment.
extern char** environ;

namespace {

using iscsim::printable;

// "lxsim isc" as a child process with pipes on its standard input, output and error.
class TLxsim {
public:
    // With family false the arguments stand as given, which lets a test name an unknown family. If
    // a pipe cannot be made, the process id and descriptors stay at -1 and the destructor passes
    // over them.
    explicit TLxsim(std::vector<std::string> args, bool family = true) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The originals go after they were copied to 0, 1 and 2. A child that kept in[1] would
        // hold its own standard input open and never see it close.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        if (family)
            args.insert(args.begin(), "isc");
        args.insert(args.begin(), LX_LXSIM_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, LX_LXSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // Readers here stop at end of file, which comes only when no write end is left open, so
        // the parent gives up its copies of both output pipes.
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    // Kills without asking, as a failed test can leave the program in any state, then reaps it.
    // The check on pid_ matters: kill with -1 would signal every process the user may signal.
    ~TLxsim() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0)
                close(fd);
    }
    // The five seconds apply to each character, not to the line. On timeout or end of file it
    // gives what has arrived so far, without a mark that the newline is missing.
    std::string sReadLine() {
        std::string line;
        char c;
        pollfd p{stdout_, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(stdout_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    std::string sReadAll(int fd) {
        std::string text;
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        ssize_t n;
        // Ends at end of file or after five seconds without data. A closed pipe also wakes poll,
        // and read then returns 0.
        while (poll(&p, 1, 5000) > 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    std::string sStdout() { return sReadAll(stdout_); }
    std::string sStderr() { return sReadAll(stderr_); }
    void vCloseStdin() {
        close(stdin_);
        // Keeps the destructor from closing the same number again, which may by then belong to
        // another file.
        stdin_ = -1;
    }
    void vSignal(int signal) { kill(pid_, signal); }
    // Exit code, or -1 when it does not end within five seconds.
    int iWait() {
        // 500 rounds of 10 ms make the five seconds; WNOHANG lets each round return at once.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped and its number may be reused, so the destructor must no
                // longer signal it.
                pid_ = -1;
                // Death by a signal is told apart from an exit as in a shell: an unhandled
                // SIGTERM, 15, gives 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

TEST(LxsimIsc, ServesOnThePrintedDeviceWithItsOptionsAndTracesUntilStandardInputCloses) {
    TLxsim lxsim({"--controllers", "2", "--address", "3B", "--misbehave", "letters:1", "--trace"});
    const std::string device = lxsim.sReadLine();
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
    {
        iscsim_test::TIscLineClient client(device);
        ASSERT_TRUE(client.isOpen());
        // "letters:1" alters one reply: the first answer has X where the repeated command gets the
        // usual Y.
        EXPECT_EQ(printable(client.sExchange("FA100")), printable(iscsim::iscFrame("XFA")));
        EXPECT_EQ(printable(client.sExchange("FA100")), printable("YFA`\r"));
        client.write(iscsim::iscFrame("$2!F"));
        // The sent frame comes back ahead of the reply, so the expected text is the command
        // followed by the answer. The second controller, left without an address, answers as 2A.
        EXPECT_EQ(printable(client.sReadQuiet()),
                  printable(iscsim::iscFrame("$2!F") + iscsim::iscFrame("2A0,0")));
        client.write(iscsim::iscFrame("$3!F"));
        // 100 is the value sent with FA100, and it shows at 3B while 2A reported 0.
        EXPECT_EQ(printable(client.sReadQuiet()),
                  printable(iscsim::iscFrame("$3!F") + iscsim::iscFrame("3B100,0")));
    }
    lxsim.vCloseStdin();
    EXPECT_EQ(lxsim.iWait(), 0);
    const std::string trace = lxsim.sStderr();
    const std::string frame = printable(iscsim::iscFrame("$3!F"));
    // The trace gives the received frame without its last four printed characters, and an output
    // that begins with the whole frame because the line echoes it.
    EXPECT_NE(trace.find(" in: " + frame.substr(0, frame.size() - 4) + " out: " + frame), std::string::npos)
        << trace;
}

TEST(LxsimIsc, StopsOnSigintAndSigterm) {
    // Status 0 means the program handled the signal and ended by itself; iWait would give 128 plus
    // the signal number otherwise.
    for (int signal : {SIGINT, SIGTERM}) {
        TLxsim lxsim({"--no-stdin"});
        ASSERT_FALSE(lxsim.sReadLine().empty());
        lxsim.vCloseStdin(); // ignored with --no-stdin
        usleep(50000);
        lxsim.vSignal(signal);
        EXPECT_EQ(lxsim.iWait(), 0) << signal;
    }
}

TEST(LxsimIsc, HelpsAndRefusesAWrongCommandLineWithStatusTwo) {
    {
        TLxsim lxsim({"--help"});
        EXPECT_NE(lxsim.sStdout().find("Usage: lxsim isc [options]"), std::string::npos);
        EXPECT_EQ(lxsim.iWait(), 0);
    }
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"isc", "--bogus"}, "lxsim: unknown option '--bogus'\nTry 'lxsim isc --help'.\n"},
        {{"isc", "--controllers", "11"},
         "lxsim: invalid value '11' for --controllers (1 to 10)\nTry 'lxsim isc --help'.\n"},
    };
    for (const Case& c : cases) {
        TLxsim lxsim(c.args, false);
        // Reads until the program closes its standard error, so the text is compared whole,
        // including the hint on its second line.
        EXPECT_EQ(lxsim.sStderr(), c.message);
        EXPECT_EQ(lxsim.sStdout(), "");
        EXPECT_EQ(lxsim.iWait(), 2) << c.args.back();
    }
    TLxsim unknown({"bogus"}, false);
    const std::string message = unknown.sStderr();
    // Checks the start and the end of the message and leaves the list of families between them
    // open, so a new family does not break the test.
    EXPECT_EQ(message.rfind("lxsim: unknown family 'bogus' (isc, ", 0), 0u) << message;
    EXPECT_NE(message.find(")\nTry 'lxsim --help'.\n"), std::string::npos) << message;
    EXPECT_EQ(unknown.iWait(), 2);
}

} // namespace
