// lxlab as a program: the station program on the whole laboratory, the shell settings, the exit
// status, signals passed on, and nothing left behind (temporary folder, lock objects).
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using testsupport::ProcessOutcome;

const std::string kLxlab = LXLAB_PATH;
// The trailing slash is needed because the script below appends the file names straight to this
// text, as in "$1motors.ini".
const std::string kSets = std::string(LX_SOURCE_DIR) + "/examples/virtual-lab/";

// Splits at newlines, which are dropped. A final newline adds no empty entry, blank lines in
// between stay as empty strings, and an empty text gives an empty result.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Splits at every comma and knows no quoting. "a,,b" gives three fields with an empty one in the
// middle, but "a,b," gives only two, since nothing follows the last comma.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');)
        result.push_back(field);
    return result;
}

// The readings of a CSV output: one map per row, axis name -> value.
std::vector<std::map<std::string, double>> readings(const std::string& csv) {
    const auto rows = lines(csv);
    std::vector<std::map<std::string, double>> result;
    if (rows.empty())
        return result;
    const auto header = fields(rows[0]);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto values = fields(rows[r]);
        std::map<std::string, double> row;
        // The first two columns are not axes and are skipped. A row shorter than the header gives
        // a map without the missing axes, so the at() calls in the test throw instead of comparing
        // with a made-up 0.
        for (std::size_t c = 2; c < header.size() && c < values.size(); ++c)
            row[header[c]] = std::atof(values[c].c_str());
        result.push_back(row);
    }
    return result;
}

// The dot after the namespace belongs to the prefix: without it, the objects of "lxlab-12" would
// also be found by a search for "lxlab-1".
bool lockObjectsLeft(const std::string& space) {
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().rfind("lx_lock." + space + ".", 0) == 0)
            return true;
    return false;
}

// Both motor sets at once, each in a station program of its own (their lines do not meet): init,
// every axis to the middle of its range, a scan of one axis while the others stand, and back.
TEST(LabProgram, StationProgramDrivesBothSetsAtOnce) {
    testsupport::TempDir dir;
    // The first line notes the namespace and the folder while the laboratory still exists, for the
    // checks at the end. The first station program runs in the background and the second in the
    // foreground; b takes its status at once, because the wait for the first one overwrites $?.
    // The last line succeeds only if both statuses are 0.
    const std::string script =
        "echo \"$LX_MUTEX_NAMESPACE $(dirname \"$LX_PCAN_BUS\")\" > " + dir.file("lab") +
        "\n"
        "lxstation -f csv --set \"$1motors.ini\" init moveall 45 30 50 -20 12.5 90 positions"
        " scan theta 40 50 5 moveall 0 0 0 0 0 0 positions > " +
        dir.file("a.csv") + " 2> " + dir.file("a.err") +
        " & a=$!\n"
        "lxstation -f csv --set \"$1motors2.ini\" init moveall 180 15 0.5 90 180 10 positions"
        " scan phi 170 190 10 moveall 0 0 1 0 0 0 positions > " +
        dir.file("b.csv") + " 2> " + dir.file("b.err") +
        "; b=$?\n"
        "wait $a; a=$?\n"
        "echo \"$a $b\"; test $a = 0 && test $b = 0\n";
    // With sh -c the argument after the script becomes $0, so the second "sh" is a filler and
    // kSets arrives as $1.
    const ProcessOutcome run = testsupport::runProcess({kLxlab, "sh", "-c", script, "sh", kSets}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err << testsupport::readFile(dir.file("a.err"))
                             << testsupport::readFile(dir.file("b.err"));

    // What one output must hold: the row of the first positions command (middle), one row per scan
    // point (scan), and the row of the last positions command (back).
    struct Expected {
        const char* file;
        const char* scanned;
        std::map<std::string, double> middle, back;
        std::vector<double> scan;
    };
    // The targets repeat the numbers of the script in axis order, and "scan theta 40 50 5" gives
    // 40, 45 and 50. The lift is the exception: the first moveall sends it to 0.5, but it is
    // expected to read 1.
    const Expected sets[] = {
        {"a.csv",
         "theta",
         {{"theta", 45}, {"chi", 30}, {"x", 50}, {"y", -20}, {"focus", 12.5}, {"gamma", 90}},
         {{"theta", 0}, {"chi", 0}, {"x", 0}, {"y", 0}, {"focus", 0}, {"gamma", 0}},
         {40, 45, 50}},
        {"b.csv",
         "phi",
         {{"phi", 180}, {"psi", 15}, {"lift", 1}, {"arm", 90}, {"omega", 180}, {"eta", 10}},
         {{"phi", 0}, {"psi", 0}, {"lift", 1}, {"arm", 0}, {"omega", 0}, {"eta", 0}},
         {170, 180, 190}},
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(set.file);
        const auto rows = readings(testsupport::readFile(dir.file(set.file)));
        // One row before the scan, three points and one row after it make 5. This must stop the
        // test on a mismatch, as front(), back() and rows[1 + point] below rely on it.
        ASSERT_EQ(rows.size(), 2 + set.scan.size());
        for (const auto& [axis, target] : set.middle)
            EXPECT_NEAR(rows.front().at(axis), target, 0.06) << axis;
        for (std::size_t point = 0; point < set.scan.size(); ++point) {
            const auto& row = rows[1 + point];
            // The scanned axis is held to a tighter tolerance than the axes placed by moveall,
            // 0.011 against 0.06.
            EXPECT_NEAR(row.at(set.scanned), set.scan[point], 0.011);
            // The others stand where moveall left them.
            for (const auto& [axis, target] : set.middle) {
                if (axis != set.scanned) {
                    EXPECT_NEAR(row.at(axis), target, 0.06) << axis << " during the scan";
                }
            }
        }
        for (const auto& [axis, target] : set.back)
            EXPECT_NEAR(rows.back().at(axis), target, 0.06) << axis;
    }

    // Nothing of the laboratory is left: its folder and its lock objects are gone.
    const auto lab = lines(testsupport::readFile(dir.file("lab")));
    ASSERT_EQ(lab.size(), 1u);
    // Split at the first space only, so a folder path that contains spaces stays whole.
    const std::string space = lab[0].substr(0, lab[0].find(' '));
    const std::string folder = lab[0].substr(lab[0].find(' ') + 1);
    EXPECT_EQ(space.rfind("lxlab-", 0), 0u) << space;
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    EXPECT_FALSE(lockObjectsLeft(space));
}

// The script prints a word only for a setting that is wrong, so an empty output means that all its
// checks passed. It then exits with 7, a status that none of the checks produces, to show that
// lxlab hands it through.
TEST(LabProgram, ReturnsTheProgramsStatusAndGivesItTheLaboratory) {
    testsupport::TempDir dir;
    // The eval reads a variable whose name is put together in the loop: for n=1 the shell runs
    // d=$LX_COM1. Each port must be a character device (-c), and the bus file must exist and not
    // be empty (-s).
    const ProcessOutcome run = testsupport::runProcess(
        {kLxlab, "sh", "-c",
         "for n in 1 2 3 4; do eval d=\\$LX_COM$n; test -c \"$d\" || echo \"COM$n $d\"; done; "
         "test -s \"$LX_PCAN_BUS\" || echo bus; test -n \"$LX_IK220_SCALE_FILE\" || echo scales; "
         "case \"$LX_LIBRARY_PATH\" in /*/lib/nubo:/*/lib*) ;; *) echo \"path $LX_LIBRARY_PATH\";; esac; "
         "command -v lxsim > /dev/null || echo PATH; exit 7"},
        dir.path());
    EXPECT_EQ(run.status, 7) << run.err;
    EXPECT_EQ(run.out, "");

    // A program killed by a signal: 128 + the signal, as a shell reports it.
    EXPECT_EQ(testsupport::runProcess({kLxlab, "sh", "-c", "kill -KILL $$"}, dir.path()).status,
              128 + SIGKILL);
    const ProcessOutcome missing =
        testsupport::runProcess({kLxlab, "no-such-program-of-the-lab"}, dir.path());
    // 127 is what a shell reports for a command it cannot find. No shell stands between here, so
    // the status and the message are lxlab's own.
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("cannot run 'no-such-program-of-the-lab'"), std::string::npos) << missing.err;
}

TEST(LabProgram, WrongCommandLinesStartNothing) {
    testsupport::TempDir dir;
    // Where a program is named it is "true", which would end with 0, so a status of 2 can only
    // come from lxlab refusing the line. "isc" lacks the "=" of FAMILY=KIND, while
    // "trinamic=silence" is well formed but names no known simulator.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no program to run"},
        {{"--misbehave", "trinamic=silence", "true"}, "no serial simulator 'trinamic'"},
        {{"--misbehave", "isc", "true"}, "FAMILY=KIND"},
        {{"--misbehave"}, "--misbehave wants a value"},
        {{"--shell", "true"}, "--shell takes no program"},
        {{"--bogus", "true"}, "unknown option '--bogus'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kLxlab};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessOutcome run = testsupport::runProcess(args, dir.path());
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A misbehaviour lxsim does not know: the laboratory cannot start.
    const ProcessOutcome bad =
        testsupport::runProcess({kLxlab, "--misbehave", "isel=dance", "true"}, dir.path());
    // 125 tells a failed start from a refused command line (2) and from the 0 that "true" would
    // return.
    EXPECT_EQ(bad.status, 125) << bad.err;
    EXPECT_NE(bad.err.find("lxsim isel"), std::string::npos) << bad.err;
}

// Waits until the file holds the text, up to 30 s.
bool waitForText(const std::string& file, const std::string& text) {
    // 3000 pauses of 10 ms make the 30 s; the time for reading comes on top. The whole file is
    // searched each time, so a text written in pieces is still found.
    for (int i = 0; i < 3000; ++i) {
        if (testsupport::readFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The shell runs a trap only after its current foreground command has ended, hence the short
// sleeps in the loop. The trap itself takes 0.3 s, so if lxlab did not wait, the output and the
// status 9 would be missing.
TEST(LabProgram, StopSignalsArePassedOnAndWaitedFor) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A new folder for each signal, so that the "ready" of the previous round cannot be taken
        // for this one's.
        testsupport::TempDir dir;
        const pid_t lab = testsupport::startProcess(
            {kLxlab, "sh", "-c",
             "trap 'sleep 0.3; echo \"stopped $LX_COM1\"; exit 9' TERM INT HUP; echo ready; "
             "while :; do sleep 0.05; done"},
            dir.path());
        // "ready" is printed after the trap is set. A signal sent earlier would end the shell by
        // its default action, and the status would not be 9.
        ASSERT_TRUE(waitForText(dir.file("stdout"), "ready"));
        kill(lab, signal);
        const ProcessOutcome run = testsupport::finishProcess(lab, dir.path());
        // The program got the signal, finished its stop with the simulators still there, and its
        // status is lxlab's.
        EXPECT_EQ(run.status, 9) << run.err;
        EXPECT_NE(run.out.find("stopped /dev/pts/"), std::string::npos) << run.out;
    }
}

TEST(LabProgram, ShellPrintsTheSettingsAndKeepsTheSimulatorsUntilStopped) {
    testsupport::TempDir dir;
    const pid_t lab = testsupport::startProcess({kLxlab, "--shell"}, dir.path());
    // The blank line marks the end of the settings. Reading before it has arrived could give a
    // half-written list.
    ASSERT_TRUE(waitForText(dir.file("stdout"), "\n\n"));
    const auto settings = lines(testsupport::readFile(dir.file("stdout")));
    std::map<std::string, std::string> values;
    for (const auto& line : settings) {
        if (line.empty())
            continue;
        ASSERT_EQ(line.rfind("export LX_", 0), 0u) << line;
        const auto equals = line.find('=');
        std::string value = line.substr(equals + 1);
        ASSERT_GE(value.size(), 2u);
        // "export " has 7 characters. In a line starting with "export LX_COM1=" the equals sign is
        // at 14, so the name is the 7 characters from position 7. The value loses its first and
        // last character, which is why it must have at least two.
        values[line.substr(7, equals - 7)] = value.substr(1, value.size() - 2);
    }
    // count() is used because operator[] would insert a missing name and hide its absence.
    for (const char* name : {"LX_COM1", "LX_COM2", "LX_COM3", "LX_COM4", "LX_PCAN_BUS", "LX_LIBRARY_PATH",
                             "LX_IK220_SCALE_FILE", "LX_MUTEX_NAMESPACE"})
        EXPECT_EQ(values.count(name), 1u) << name;
    // The simulators serve while lxlab runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct stat info {};
    EXPECT_EQ(stat(values["LX_COM3"].c_str(), &info), 0);
    EXPECT_TRUE(std::filesystem::exists(values["LX_PCAN_BUS"]));
    kill(lab, SIGTERM);
    // Without a program there is no status to hand on, so being stopped by SIGTERM is the normal
    // end and gives 0, not 128 + 15.
    EXPECT_EQ(testsupport::finishProcess(lab, dir.path()).status, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(values["LX_PCAN_BUS"]).parent_path()));
    // The device node of a pseudo-terminal disappears when its master side is closed, so a failing
    // stat shows that the simulator no longer holds it.
    EXPECT_NE(stat(values["LX_COM3"].c_str(), &info), 0)
        << "the pseudo-terminal of lxsim isel is still there";
}

} // namespace
