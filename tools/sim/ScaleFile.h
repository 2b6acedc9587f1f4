#pragma once
// The scale of an IK 220 card axis that follows a simulated channel, for virtual stations: the
// stand-in card library reads the scale of each of its 16 axes from a file of 16 doubles (counts)
// named by LX_IK220_SCALE_FILE. A simulator writes the entries of the axes its channels move;
// other entries stay as they are, so simulators of several families can share one file.
#include "tools/sim/SimFamily.h"
#include "tools/sim/SimOptions.h"

#include <atomic>
#include <functional>
#include <memory>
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
// that position gives, until destroyed.
class ScaleWriter {
public:
    ScaleWriter(std::string path, std::vector<ScaleAxis> axes, std::function<double(char channel)> position);
    ~ScaleWriter();
    ScaleWriter(const ScaleWriter&) = delete;
    ScaleWriter& operator=(const ScaleWriter&) = delete;

    static constexpr int kCardAxes = 16;

private:
    void write();

    int fd_ = -1;
    std::vector<ScaleAxis> axes_;
    std::function<double(char)> position_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A writer for the options, or none when they name no file.
std::unique_ptr<ScaleWriter> startScaleWriter(const OptionValues& options,
                                              std::function<double(char channel)> position);

// A family's simulator started on construction, with the scale writer of its options.
template <typename Sim> class ScaledSimulator : public Simulator {
public:
    // position(simulator, channel): the channel's position in steps.
    template <typename Config, typename Misbehaviour, typename Position>
    ScaledSimulator(Config config, const Misbehaviour& misbehaviour, const OptionValues& options,
                    Position position)
        : simulator_(std::move(config)) {
        simulator_.vStart();
        simulator_.vSetMisbehaviour(misbehaviour);
        scale_ = startScaleWriter(options,
                                  [this, position](char channel) { return position(simulator_, channel); });
    }
    ~ScaledSimulator() override { scale_.reset(); }
    std::string deviceName() const override { return simulator_.sDeviceName(); }

private:
    Sim simulator_;
    std::unique_ptr<ScaleWriter> scale_;
};

} // namespace lxsim
