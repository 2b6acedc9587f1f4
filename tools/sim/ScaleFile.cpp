#include "tools/sim/ScaleFile.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace lxsim {
namespace {

constexpr int kPeriodMs = 2;

} // namespace

const OptionSpec kScaleFileOption = {"--ik220-file", "PATH",
                                     "file of the IK 220 stand-in's scales (LX_IK220_SCALE_FILE of\n"
                                     "the station), written while the channels move"};
const OptionSpec kScaleAxesOption = {"--ik220", "LIST",
                                     "card axes the channels move, comma separated CHANNEL=AXIS:COUNTS\n"
                                     "(counts per step), e.g. A=0:0.5 (default A=0:1)"};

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
        if (equals != 1 || colon == std::string::npos || colon < equals || (part[0] != 'A' && part[0] != 'B'))
            throw bad();
        ScaleAxis axis;
        axis.channel = part[0];
        axis.axis = static_cast<int>(parseNumber(part.substr(equals + 1, colon - equals - 1), "--ik220", 0,
                                                 ScaleWriter::kCardAxes - 1));
        const std::string counts = part.substr(colon + 1);
        char* end = nullptr;
        axis.countsPerStep = std::strtod(counts.c_str(), &end);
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
    : axes_(std::move(axes)), position_(std::move(position)) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(fd_, &info) == 0 && info.st_size < static_cast<off_t>(kCardAxes * sizeof(double))) {
        if (ftruncate(fd_, kCardAxes * sizeof(double)) != 0) {
            close(fd_);
            throw std::runtime_error("cannot size " + path + ": " + std::strerror(errno));
        }
    }
    write();
    thread_ = std::thread([this] {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs));
            write();
        }
    });
}

ScaleWriter::~ScaleWriter() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

void ScaleWriter::write() {
    for (const ScaleAxis& axis : axes_) {
        const double counts = position_(axis.channel) * axis.countsPerStep;
        [[maybe_unused]] ssize_t n =
            pwrite(fd_, &counts, sizeof counts, static_cast<off_t>(axis.axis * sizeof(double)));
    }
}

std::unique_ptr<ScaleWriter> startScaleWriter(const OptionValues& options,
                                              std::function<double(char)> position) {
    std::vector<ScaleAxis> axes = scaleAxes(options);
    if (axes.empty())
        return nullptr;
    return std::make_unique<ScaleWriter>(options.text("--ik220-file"), std::move(axes), std::move(position));
}

} // namespace lxsim
