/*
 * Keeps a file of card axis values, one double per axis, up to date while simulated channels move.
 * The options become a list of channel-to-axis entries, and a writer is made only if that list is
 * not empty. Its thread then asks the position callback again and again and stores the results.
 * Each store takes over the other entries of the old file and renames a new file over it, so
 * writers can share one file and a reader finds either the old or the new content.
 */
#include "tools/sim/ScaleFile.h"

#include "services/LxTime.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lxsim {
namespace {

constexpr int kPeriodMs = 2;

// Opens a file of the scale file's set without following a final link; refuses anything but a
// regular file of this user, so a link or a file planted in a shared folder is never written.
int openOwnFile(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file tested is the very one that is used
    // afterwards.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        throw std::runtime_error("cannot use " + path + ": not a regular file of this user");
    }
    return fd;
}

} // namespace

const OptionSpec kScaleFileOption = {"--ik220-file", "PATH",
                                     "file of the IK 220 stand-in's scales (LX_IK220_SCALE_FILE of\n"
                                     "the station), written while the channels move"};
const OptionSpec kScaleAxesOption = {"--ik220", "LIST",
                                     "card axes the channels move, comma separated CHANNEL=AXIS:COUNTS\n"
                                     "(counts per step), e.g. A=0:0.5 (default A=0:1)"};

// Without --ik220-file the list is empty and --ik220 is not even parsed; startScaleWriter takes
// the empty list as no writer wanted.
std::vector<ScaleAxis> scaleAxes(const OptionValues& options) {
    std::vector<ScaleAxis> axes;
    if (!options.has("--ik220-file"))
        return axes;
    std::vector<std::string> parts = options.list("--ik220");
    if (parts.empty())
        parts.push_back("A=0:1");
    for (const std::string& part : parts) {
        const auto equals = part.find('=');
        const auto colon = part.find(':');
        const auto bad = [&] {
            return UsageError("invalid --ik220 entry '" + part + "' (CHANNEL=AXIS:COUNTS, e.g. A=0:0.5)");
        };
        // The equals sign must be at index 1, which makes the channel a single letter; in
        // "A=0:0.5" the colon is at 3.
        if (equals != 1 || colon == std::string::npos || colon < equals || (part[0] != 'A' && part[0] != 'B'))
            throw bad();
        ScaleAxis axis;
        axis.channel = part[0];
        // The upper limit keeps the axis a valid index into the array that bStore fills.
        axis.axis = static_cast<int>(parseNumber(part.substr(equals + 1, colon - equals - 1), "--ik220", 0,
                                                 ScaleWriter::kCardAxes - 1));
        const std::string counts = part.substr(colon + 1);
        char* end = nullptr;
        axis.countsPerStep = std::strtod(counts.c_str(), &end);
        // The number must use up the whole text: "0.5x" is refused. A negative value passes and
        // turns the counting direction round.
        if (counts.empty() || *end != '\0')
            throw bad();
        // nan, inf and numbers beyond a double would leave the card axis at 0 for ever.
        if (!std::isfinite(axis.countsPerStep) || axis.countsPerStep == 0)
            throw UsageError("invalid --ik220 entry '" + part +
                             "': COUNTS must be a finite number other than 0");
        axes.push_back(axis);
    }
    return axes;
}

ScaleWriter::ScaleWriter(std::string path, std::vector<ScaleAxis> axes, std::function<double(char)> position)
    : path_(std::move(path)), axes_(std::move(axes)), position_(std::move(position)) {
    // The lock needs a file of its own: the scale file is replaced at each store, and a lock on it
    // would stay with the old one.
    const std::string lock = path_ + ".lock";
    lockFd_ = openOwnFile(lock, O_RDWR | O_CREAT);
    // A scale file already there is replaced by rename, never written through; it must be ours.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(lockFd_);
        throw std::runtime_error("cannot use " + path_ + ": not a regular file of this user");
    }
    std::vector<double> counts;
    for (const ScaleAxis& axis : axes_)
        counts.push_back(position_(axis.channel) * axis.countsPerStep);
    // The first store runs in the constructor so that an unwritable path reaches the caller as an
    // exception. The descriptor is closed by hand because no destructor runs after a throwing
    // constructor.
    if (!bStore(lx::tickSource().seconds(), counts)) {
        const int error = errno;
        close(lockFd_);
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error));
    }
    thread_ = std::thread([this] {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs));
            write(lx::tickSource().seconds(), position_);
        }
    });
}

ScaleWriter::~ScaleWriter() {
    // The thread uses lockFd_ until it ends, so it is joined before the descriptor is closed.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (lockFd_ >= 0)
        close(lockFd_);
}

void ScaleWriter::write(double seconds, const std::function<double(char)>& position) {
    // The positions first: position may take the simulator's lock, under which the simulator
    // itself calls this.
    std::vector<double> counts;
    counts.reserve(axes_.size());
    // 200 steps at 0.5 counts per step give 100.
    for (const ScaleAxis& axis : axes_)
        counts.push_back(position(axis.channel) * axis.countsPerStep);
    bStore(seconds, counts);
}

// Under the lock of all writers of the file: its other entries as they are, ours anew, in a new
// file that replaces the old one.
bool ScaleWriter::bStore(double seconds, const std::vector<double>& counts) {
    std::lock_guard lock(mutex_);
    // Positions are read outside the mutex, so an older reading can arrive after a newer one; it
    // is dropped and counts as success. Equal times are stored.
    if (seconds < written_)
        return true;
    written_ = seconds;
    // flock keeps other writers' descriptors out, but threads sharing this one are held apart only
    // by the mutex above.
    struct TFileLock {
        int fd;
        explicit TFileLock(int f) : fd(f) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        ~TFileLock() { flock(fd, LOCK_UN); }
    } fileLock(lockFd_);
    // Starts as zeros, which remain for foreign axes when the old file is missing or short.
    std::array<double, kCardAxes> scales{};
    if (const int old = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); old >= 0) {
        [[maybe_unused]] ssize_t n = pread(old, scales.data(), sizeof scales, 0);
        close(old);
    }
    // When two entries name the same axis, the later one wins.
    for (std::size_t i = 0; i < axes_.size(); ++i)
        scales[static_cast<std::size_t>(axes_[i].axis)] = counts[i];
    // Made beside the target because rename cannot cross file systems.
    std::string temporary = path_ + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file for its owner alone; the mode lets other users read it.
    const bool written = fchmod(fd, 0644) == 0 &&
                         ::write(fd, scales.data(), sizeof scales) == static_cast<ssize_t>(sizeof scales);
    close(fd);
    if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
        // unlink may change errno, which the constructor still needs for its message.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

std::unique_ptr<ScaleWriter> startScaleWriter(const OptionValues& options,
                                              std::function<double(char)> position) {
    std::vector<ScaleAxis> axes = scaleAxes(options);
    if (axes.empty())
        return nullptr;
    return std::make_unique<ScaleWriter>(options.text("--ik220-file"), std::move(axes), std::move(position));
}

} // namespace lxsim
