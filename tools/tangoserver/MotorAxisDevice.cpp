#include "tools/tangoserver/MotorAxisDevice.h"

#include "tools/tangoserver/StationContext.h"
#include "tools/tangoserver/TangoPieces.h"

#include <cmath>
#include <iostream>

namespace tangosrv {
namespace {

MotorAxisDevice& axisDevice(Tango::DeviceImpl* device) {
    return *static_cast<MotorAxisDevice*>(device);
}

} // namespace

Tango::DevState tangoState(AxisState state) {
    switch (state) {
    case AxisState::On:
        return Tango::ON;
    case AxisState::Moving:
        return Tango::MOVING;
    case AxisState::NotReferenced:
        return Tango::ALARM;
    case AxisState::Fault:
        return Tango::FAULT;
    }
    return Tango::UNKNOWN;
}

MotorAxisDevice::MotorAxisDevice(Tango::DeviceClass* deviceClass, std::string& name, AxisChannel& axis,
                                 std::shared_ptr<EventLink> link)
    : Tango::Device_5Impl(deviceClass, name), axis_(axis), link_(std::move(link)) {
    const AxisSettings settings = axis_.snapshot().settings;
    axisName_ = settings.name;
    unit_ = settings.unit;
    axisNameText_ = axisName_.data();
    unitText_ = unit_.data();
    addAttributes();
    init_device();
    link_->attach(this);
}

MotorAxisDevice::~MotorAxisDevice() {
    link_->cut();
}

void MotorAxisDevice::addAttributes() {
    auto withUnit = [](Tango::Attr* attr, const std::string& unit, const std::string& label,
                       const std::string& description) {
        Tango::UserDefaultAttrProp properties;
        if (!unit.empty())
            properties.set_unit(unit.c_str());
        properties.set_label(label.c_str());
        properties.set_description(description.c_str());
        properties.set_format("%.5g");
        attr->set_default_properties(properties);
        return attr;
    };
    const std::string& unit = unit_;
    add_attribute(withUnit(new FunctionAttr(
                               "Position", Tango::DEV_DOUBLE,
                               [this](Tango::Attribute& a) {
                                   const AxisSnapshot s = axis_.fresh();
                                   position_ = s.position;
                                   timeval t = timeOfDays(s.timeDays);
                                   const auto quality =
                                       !std::isfinite(s.position) || s.state == AxisState::Fault
                                           ? Tango::ATTR_INVALID
                                           : (s.state == AxisState::Moving ? Tango::ATTR_CHANGING
                                                                           : Tango::ATTR_VALID);
                                   a.set_value_date_quality(&position_, t, quality);
                               },
                               [this](Tango::WAttribute& a) {
                                   Tango::DevDouble target = 0;
                                   a.get_write_value(target);
                                   translated("LxMotorAxis::write_Position", [&] { axis_.moveTo(target); });
                               }),
                           unit, axisName_, "position of the axis; writing it moves the axis there"));
    set_change_event("Position", true, false);
    add_attribute(withUnit(new FunctionAttr(
                               "Velocity", Tango::DEV_DOUBLE,
                               [this](Tango::Attribute& a) {
                                   velocity_ = axis_.snapshot().settings.velocity;
                                   a.set_value(&velocity_);
                               },
                               [this](Tango::WAttribute& a) {
                                   Tango::DevDouble velocity = 0;
                                   a.get_write_value(velocity);
                                   translated("LxMotorAxis::write_Velocity",
                                              [&] { axis_.setVelocity(velocity); });
                               }),
                           unit + "/s", "velocity", "speed of the axis's moves"));
    add_attribute(withUnit(new FunctionAttr("Acceleration", Tango::DEV_DOUBLE,
                                            [this](Tango::Attribute& a) {
                                                acceleration_ = axis_.snapshot().settings.acceleration;
                                                a.set_value(&acceleration_);
                                            }),
                           unit + "/s^2", "acceleration", "acceleration of the axis's moves"));
    add_attribute(withUnit(new FunctionAttr("MinPosition", Tango::DEV_DOUBLE,
                                            [this](Tango::Attribute& a) {
                                                minPosition_ = axis_.snapshot().settings.minToMove;
                                                a.set_value(&minPosition_);
                                            }),
                           unit, "lower limit", "lowest position the axis may move to"));
    add_attribute(withUnit(new FunctionAttr("MaxPosition", Tango::DEV_DOUBLE,
                                            [this](Tango::Attribute& a) {
                                                maxPosition_ = axis_.snapshot().settings.maxToMove;
                                                a.set_value(&maxPosition_);
                                            }),
                           unit, "upper limit", "highest position the axis may move to"));
    add_attribute(new FunctionAttr("AxisName", Tango::DEV_STRING,
                                   [this](Tango::Attribute& a) { a.set_value(&axisNameText_); }));
    add_attribute(new FunctionAttr("Unit", Tango::DEV_STRING,
                                   [this](Tango::Attribute& a) { a.set_value(&unitText_); }));
    add_attribute(new FunctionAttr("Referenced", Tango::DEV_BOOLEAN, [this](Tango::Attribute& a) {
        referenced_ = axis_.snapshot().referenced;
        a.set_value(&referenced_);
    }));
    set_change_event("State", true, false);
}

void MotorAxisDevice::init_device() {
    set_state(tangoState(axis_.snapshot().state));
}

Tango::DevState MotorAxisDevice::dev_state() {
    const Tango::DevState state = tangoState(axis_.snapshot().state);
    set_state(state);
    return state;
}

Tango::ConstDevString MotorAxisDevice::dev_status() {
    statusText_ = axis_.snapshot().status();
    set_status(statusText_);
    return statusText_.c_str();
}

void MotorAxisDevice::pushEvents() {
    const AxisSnapshot s = axis_.snapshot();
    Tango::DevState state = tangoState(s.state);
    if (!pushedOnce_ || state != pushedState_) {
        set_state(state);
        statusText_ = s.status();
        set_status(statusText_);
        push_change_event("State");
        pushedState_ = state;
    }
    if (std::isfinite(s.position) && (!pushedOnce_ || s.position != pushedPosition_)) {
        Tango::DevDouble value = s.position;
        timeval t = timeOfDays(s.timeDays);
        const auto quality = s.state == AxisState::Moving ? Tango::ATTR_CHANGING : Tango::ATTR_VALID;
        push_change_event("Position", &value, t, quality);
        pushedPosition_ = s.position;
    }
    pushedOnce_ = true;
}

MotorAxisClass* MotorAxisClass::init() {
    static MotorAxisClass* instance = [] {
        std::string name = kName;
        return new MotorAxisClass(name);
    }();
    return instance;
}

void MotorAxisClass::command_factory() {
    command_list.push_back(
        new FunctionCommand("Stop", Tango::DEV_VOID, Tango::DEV_VOID, "", "",
                            [](Tango::DeviceImpl* d, const CORBA::Any&, FunctionCommand& c) {
                                translated("LxMotorAxis::Stop", [&] { axisDevice(d).axis().stopMotion(); });
                                return c.insert();
                            }));
    command_list.push_back(new FunctionCommand(
        "Reference", Tango::DEV_VOID, Tango::DEV_VOID, "", "",
        [](Tango::DeviceImpl* d, const CORBA::Any&, FunctionCommand& c) {
            translated("LxMotorAxis::Reference", [&] { axisDevice(d).axis().reference(); });
            return c.insert();
        }));
    command_list.push_back(new FunctionCommand(
        "MoveRelative", Tango::DEV_DOUBLE, Tango::DEV_VOID, "distance to move, in the axis's unit", "",
        [](Tango::DeviceImpl* d, const CORBA::Any& in, FunctionCommand& c) {
            Tango::DevDouble delta = 0;
            c.extract(in, delta);
            translated("LxMotorAxis::MoveRelative", [&] { axisDevice(d).axis().moveBy(delta); });
            return c.insert();
        }));
}

void MotorAxisClass::device_name_factory(std::vector<std::string>& names) {
    StationContext& context = StationContext::instance();
    for (int i = 0; i < context.axisCount(); ++i)
        if (context.axis(i))
            names.push_back(context.axisDeviceNames()[static_cast<size_t>(i)]);
}

void MotorAxisClass::device_factory(const Tango::DevVarStringArray* names) {
    StationContext& context = StationContext::instance();
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        std::string name = (*names)[i].in();
        const int index = context.axisOfDevice(name);
        if (index < 0 || !context.axis(index)) {
            std::cerr << "lxtangoserver: device " << name << " names no axis of the motor set; not served\n";
            continue;
        }
        auto* device = new MotorAxisDevice(this, name, *context.axis(index), context.axisLink(index));
        device_list.push_back(device);
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

} // namespace tangosrv
