/*
 * Opens the motor set, builds a channel and an event link per axis, and ends both motion and
 * workers in a fixed order. A new snapshot of an axis marks that axis's link and the set's link at
 * the pusher, so both devices learn of the change. Channels, links and device names share the axis
 * index, which is what axisOfDevice returns.
 */
#include "tools/tangoserver/StationContext.h"

#include "Drovan/core/Mechanic.h"
#include "services/CfgParameter.h"
#include "services/LxIniFile.h"
#include "services/lxexception.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace tangosrv {
namespace {

constexpr const char* kUnit = "lxtangoserver";
StationContext* installed = nullptr;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

StationContext::StationContext(const ServerOptions& options)
    : options_(options), setLink_(std::make_shared<EventLink>()) {
    lx::checkConfigFile(options_.setFile.c_str(), kUnit, __LINE__);
    LxStdIniFile ini(options_.setFile);
    motorSet_.openMotoren(ini);
    for (const std::string& note : motorSet_.keptPositionNotes())
        std::cerr << "lxtangoserver: " << note << "\n";
    if (options_.referenced)
        motorSet_.SetInitOk();

    std::vector<std::string> names;
    std::vector<AxisChannel*> axes;
    for (int i = 0; i < motorSet_.iGetNumber(); ++i) {
        TMotor* motor = motorSet_.GetMotor(i);
        std::string name;
        if (motor)
            motor->vGetName(name);
        names.push_back(name);
        // A missing motor leaves a null channel instead of a gap, so later axes keep their index.
        channels_.push_back(motor ? std::make_unique<AxisChannel>(*motor) : nullptr);
        axes.push_back(channels_.back().get());
        axisLinks_.push_back(std::make_shared<EventLink>());
    }
    axisDevices_ = tangosrv::axisDeviceNames(options_.prefix, names);
    setDevice_ = tangosrv::setDeviceName(options_.prefix);
    setChannel_ = std::make_unique<MotorSetChannel>(motorSet_, axes);
    // Starts the workers only now, since their callbacks use axisLinks_, which must no longer
    // grow.
    for (size_t i = 0; i < channels_.size(); ++i) {
        if (!channels_[i])
            continue;
        channels_[i]->start([this, i](const AxisSnapshot&) {
            pusher_.mark(axisLinks_[i]);
            pusher_.mark(setLink_);
        });
    }
}

StationContext::~StationContext() {
    shutDown();
}

// Stores the pointer without taking ownership; instance() dereferences it unchecked, so this call
// must come first.
void StationContext::install(StationContext* context) {
    installed = context;
}

StationContext& StationContext::instance() {
    return *installed;
}

int StationContext::axisOfDevice(const std::string& deviceName) const {
    for (size_t i = 0; i < axisDevices_.size(); ++i)
        if (lower(axisDevices_[i]) == lower(deviceName))
            return static_cast<int>(i);
    return -1;
}

void StationContext::shutDown() {
    // Signal handling, process exit and the destructor can all arrive here; exchange lets only the
    // first caller through.
    if (shutDown_.exchange(true))
        return;
    // Nothing keeps moving when the server goes; the axes stop side by side.
    std::vector<std::shared_ptr<AxisChannel::PendingCommand>> stops;
    // Begins every stop before waiting for one, so the last axis does not run on while the first
    // brakes.
    for (auto& channel : channels_)
        if (channel && channel->snapshot().state == AxisState::Moving)
            stops.push_back(channel->beginStop());
    for (const auto& stop : stops) {
        try {
            AxisChannel::finish(stop);
        } catch (const AxisCommandError&) {
            // the stop goes on or failed; the worker ends after it
        }
    }
    for (auto& channel : channels_)
        if (channel)
            channel->stop();
    keepPositions();
}

// A clean end: the axes with KEEPPOSITION write their state files (the workers have ended).
void StationContext::keepPositions() {
    try {
        for (const std::string& note : motorSet_.keepPositions())
            std::cerr << "lxtangoserver: " << note << "\n";
    } catch (unsigned long) {
        std::cerr << "lxtangoserver: positions not kept: " << lx::errorReport() << "\n";
        lx::deleteError();
    }
}

} // namespace tangosrv
