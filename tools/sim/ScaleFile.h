#pragma once
// The scale of an IK 220 card axis that follows a simulated channel, for virtual stations: the
// stand-in card library reads the scale of each of its 16 axes from a file of 16 doubles (counts)
// named by LX_IK220_SCALE_FILE. A simulator writes the entries of the axes its channels move;
// other entries stay as they are, so simulators of several families can share one file.
#include "tools/sim/SimFamily.h"
#include "tools/sim/SimOptions.h"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lxsim {

// The options of a family that moves card axes: --ik220-file PATH, --ik220 CHANNEL=AXIS:COUNTS,...
extern const OptionSpec kScaleFileOption;
extern const OptionSpec kScaleAxesOption;

struct ScaleAxis {
    char channel = 'A';       // the simulated channel that moves the card axis
    int axis = 0;             // card axis 0 to 15
    double countsPerStep = 1; // card counts per step of the channel
};

// The card axes of the options; UsageError for unusable values, none without --ik220-file.
std::vector<ScaleAxis> scaleAxes(const OptionValues& options);

// Writes the scale of each card axis every few milliseconds, from the channel positions (steps)
// that position gives, until destroyed. Each write replaces the whole file at once (a new file
// renamed over the old one, writers of one file taking turns through PATH.lock), so a reader sees
// the old scales or the new ones, never a half-written value.
class ScaleWriter {
public:
    // Throws std::runtime_error when the file cannot be written.
    ScaleWriter(std::string path, std::vector<ScaleAxis> axes, std::function<double(char channel)> position);
    ~ScaleWriter();
    ScaleWriter(const ScaleWriter&) = delete;
    ScaleWriter& operator=(const ScaleWriter&) = delete;

    // Writes the scales of the positions (steps) at seconds (of the services' tick source) at once;
    // positions older than those written last are dropped. A simulator calls it from its thread
    // before replies go out, so the file is never older than what it reports.
    void write(double seconds, const std::function<double(char channel)>& position);

    static constexpr int kCardAxes = 16;

private:
    bool bStore(double seconds, const std::vector<double>& counts);

    std::string path_;
    int lockFd_ = -1;
    std::vector<ScaleAxis> axes_;
    std::function<double(char)> position_;
    std::mutex mutex_;
    double written_ = -std::numeric_limits<double>::infinity();
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A writer for the options, or none when they name no file.
std::unique_ptr<ScaleWriter> startScaleWriter(const OptionValues& options,
                                              std::function<double(char channel)> position);

// A family's simulator started on construction, with the scale writer of its options. A family
// whose configuration has the hook beforeOutput(seconds, position) has its scales written from the
// simulator's thread before each reply, so a reading after a reply is never older than the reply.
template <typename Sim> class ScaledSimulator : public Simulator {
public:
    // position(simulator, channel): the channel's position in steps.
    template <typename Config, typename Misbehaviour, typename Position>
    ScaledSimulator(Config config, const Misbehaviour& misbehaviour, const OptionValues& options,
                    Position position)
        : simulator_(withScaleHook(std::move(config))) {
        simulator_.setMisbehaviour(misbehaviour);
        scale_ = startScaleWriter(options,
                                  [this, position](char channel) { return position(simulator_, channel); });
        simulator_.start();
    }
    // The simulator's thread ends before the writer that its hook uses.
    ~ScaledSimulator() override {
        simulator_.stop();
        scale_.reset();
    }
    std::string deviceName() const override { return simulator_.deviceName(); }
    Sim& simulator() { return simulator_; }

private:
    template <typename Config> Config withScaleHook(Config config) {
        if constexpr (requires { config.beforeOutput; }) {
            config.beforeOutput = [this](double seconds, const std::function<double(char)>& position) {
                if (scale_)
                    scale_->write(seconds, position);
            };
        }
        return config;
    }

    std::unique_ptr<ScaleWriter> scale_;
    Sim simulator_;
};

} // namespace lxsim
