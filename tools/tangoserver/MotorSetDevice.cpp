/*
 * Presents the motor set as one Tango device with the positions and names of its axes, a common
 * move and stop, and a state summed up from all axes. Positions, MoveAll and StopAll go through
 * the set's channel, while State and Status are worked out by summary() from the axis snapshots.
 * The constructor fixes the name lists and sets the first state before it attaches the device to
 * the event link; the destructor cuts that link. MotorSetClass registers the attributes and
 * commands and creates the device only under the configured name.
 */
#include "tools/tangoserver/MotorSetDevice.h"

#include "Drovan/core/GonioMotorControl.h"
#include "tools/tangoserver/MotorAxisDevice.h"
#include "tools/tangoserver/StationContext.h"
#include "tools/tangoserver/TangoPieces.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace tangosrv {
namespace {

// The cast is unchecked; it holds because the callbacks are registered in MotorSetClass, whose
// factory creates only MotorSetDevice objects.
MotorSetDevice& setDevice(Tango::DeviceImpl* device) {
    return *static_cast<MotorSetDevice*>(device);
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

MotorSetDevice::MotorSetDevice(Tango::DeviceClass* deviceClass, std::string& name, StationContext& context)
    : Tango::Device_5Impl(deviceClass, name), context_(context) {
    // An axis that was not created gets empty texts, so an index means the same axis in AxisNames,
    // AxisDevices and Positions.
    for (int i = 0; i < context_.axisCount(); ++i) {
        AxisChannel* axis = context_.axis(i);
        axisNames_.push_back(axis ? axis->snapshot().settings.name : std::string());
        deviceNames_.push_back(axis ? context_.axisDeviceNames()[static_cast<size_t>(i)] : std::string());
    }
    // The pointers are taken only after both lists are complete, since a growing vector moves its
    // strings and would leave them dangling. For the same reason the lists must not change
    // afterwards.
    for (auto& text : axisNames_)
        axisNameTexts_.push_back(text.data());
    for (auto& text : deviceNames_)
        deviceNameTexts_.push_back(text.data());
    // The last argument turns off Tango's own change check, so pushEvents() has to decide what
    // counts as a change.
    set_change_event("State", true, false);
    init_device();
    context_.setLink()->attach(this);
}

MotorSetDevice::~MotorSetDevice() {
    context_.setLink()->cut();
}

void MotorSetDevice::readPositions(Tango::Attribute& a) {
    const auto reading = translated("LxMotorSet::read_Positions", [&] { return context_.set().readAll(); });
    // Tango gets a pointer to the values and reads them after this method has returned, so they
    // are kept in a member.
    positions_ = reading.positions;
    timeval t = timeOfDays(reading.timeDays);
    a.set_value_date_quality(positions_.data(), t, Tango::ATTR_VALID, static_cast<long>(positions_.size()));
}

void MotorSetDevice::init_device() {
    std::string text;
    set_state(summary(text));
}

// The most urgent condition wins: fault, then moving, then missed or at a limit, then not
// referenced. With one axis moving and another at its limit the result is MOVING, and the limit
// shows as ALARM only once the motion has ended. Axes that were not created are skipped.
Tango::DevState MotorSetDevice::summary(std::string& text) const {
    bool fault = false;
    bool moving = false;
    bool notReferenced = false;
    std::string faults;
    std::string misses;
    for (int i = 0; i < context_.axisCount(); ++i) {
        const AxisChannel* axis = context_.axis(i);
        if (!axis)
            continue;
        const AxisSnapshot s = axis->snapshot();
        switch (s.state) {
        case AxisState::Fault:
            fault = true;
            faults += (faults.empty() ? "" : "\n") + s.settings.name + ": " + s.fault;
            break;
        case AxisState::Moving:
            moving = true;
            break;
        case AxisState::NotReferenced:
            notReferenced = true;
            break;
        case AxisState::Missed:
        case AxisState::AtLimit:
            misses += (misses.empty() ? "" : "\n") + s.status();
            break;
        case AxisState::On:
            break;
        }
    }
    if (fault) {
        text = faults;
        return Tango::FAULT;
    }
    if (moving) {
        text = "Axes are moving.";
        return Tango::MOVING;
    }
    if (!misses.empty()) {
        text = misses;
        return Tango::ALARM;
    }
    if (notReferenced) {
        text = "Axes are not referenced: run Reference on them.";
        return Tango::ALARM;
    }
    text = "All axes are at rest.";
    return Tango::ON;
}

Tango::DevState MotorSetDevice::dev_state() {
    std::string text;
    const Tango::DevState state = summary(text);
    set_state(state);
    return state;
}

Tango::ConstDevString MotorSetDevice::dev_status() {
    // The text is built in a member because the returned pointer must stay valid after the call;
    // the next change of statusText_ ends that.
    summary(statusText_);
    set_status(statusText_);
    return statusText_.c_str();
}

void MotorSetDevice::pushEvents() {
    std::string text;
    const Tango::DevState state = summary(text);
    // The first call pushes whatever the state is. Later only the state is compared, so a second
    // axis going into fault while the set is already in FAULT sends no new event.
    if (pushedOnce_ && state == pushedState_)
        return;
    // The state is stored before the push because the push call passes no value and Tango takes
    // the device's current state.
    set_state(state);
    statusText_ = text;
    set_status(statusText_);
    push_change_event("State");
    pushedState_ = state;
    pushedOnce_ = true;
}

MotorSetClass* MotorSetClass::init() {
    // Built once, on the first call, and kept until the process ends; later calls return the same
    // object.
    static MotorSetClass* instance = [] {
        std::string name = kName;
        return new MotorSetClass(name);
    }();
    return instance;
}

void MotorSetClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
    constexpr long kMaxAxes = TGonioMotorControl::kMaxMotors;
    auto* positions = new FunctionSpectrumAttr(
        "Positions", Tango::DEV_DOUBLE, kMaxAxes,
        [](Tango::DeviceImpl* d, Tango::Attribute& a) { setDevice(d).readPositions(a); });
    Tango::UserDefaultAttrProp properties;
    properties.set_description("positions of all axes in index order, read after one time stamp (the "
                               "attribute's time)");
    positions->set_default_properties(properties);
    attributes.push_back(positions);
    attributes.push_back(new FunctionSpectrumAttr(
        "AxisNames", Tango::DEV_STRING, kMaxAxes, [](Tango::DeviceImpl* d, Tango::Attribute& a) {
            auto& texts = setDevice(d).axisNameTexts_;
            a.set_value(texts.data(), static_cast<long>(texts.size()));
        }));
    attributes.push_back(new FunctionSpectrumAttr(
        "AxisDevices", Tango::DEV_STRING, kMaxAxes, [](Tango::DeviceImpl* d, Tango::Attribute& a) {
            auto& texts = setDevice(d).deviceNameTexts_;
            a.set_value(texts.data(), static_cast<long>(texts.size()));
        }));
}

void MotorSetClass::command_factory() {
    command_list.push_back(new FunctionCommand(
        "MoveAll", Tango::DEVVAR_DOUBLEARRAY, Tango::DEV_VOID, "one target per axis, in index order", "",
        [](Tango::DeviceImpl* d, const CORBA::Any& in, FunctionCommand& c) {
            const Tango::DevVarDoubleArray* targets = nullptr;
            // The sequence still belongs to the CORBA Any, so its values are copied. Their number
            // is not tested here: moveAll() refuses a list that does not match the axis count.
            c.extract(in, targets);
            std::vector<double> values(targets->get_buffer(), targets->get_buffer() + targets->length());
            translated("LxMotorSet::MoveAll", [&] { setDevice(d).context().set().moveAll(values); });
            return c.insert();
        }));
    command_list.push_back(new FunctionCommand(
        "StopAll", Tango::DEV_VOID, Tango::DEV_VOID, "", "",
        [](Tango::DeviceImpl* d, const CORBA::Any&, FunctionCommand& c) {
            translated("LxMotorSet::StopAll", [&] { setDevice(d).context().set().stopAll(); });
            return c.insert();
        }));
}

void MotorSetClass::device_name_factory(std::vector<std::string>& names) {
    names.push_back(StationContext::instance().setDeviceName());
}

void MotorSetClass::device_factory(const Tango::DevVarStringArray* names) {
    StationContext& context = StationContext::instance();
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        std::string name = (*names)[i].in();
        // Tango device names ignore case, so both sides are lowered before comparing. A name that
        // differs is reported and skipped, and the loop goes on with the next.
        if (lower(name) != lower(context.setDeviceName())) {
            std::cerr << "lxtangoserver: device " << name << " is not the motor set's device "
                      << context.setDeviceName() << "; not served\n";
            continue;
        }
        auto* device = new MotorSetDevice(this, name, context);
        device_list.push_back(device);
        // With a real database the device is exported there. Without one, or with a file database,
        // it is exported under its own name so that clients can reach it directly.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

} // namespace tangosrv
