/*
 * Serves the axes of the motor set as Tango devices. Reads answer from the channel's snapshot,
 * with Position, DialPosition and Limit_switches asking for a fresh poll; writes and commands go
 * through the AxisChannel, and changes leave as events when the pusher calls pushEvents. The class
 * describes attributes and commands once for all devices, and each device then sets its own label,
 * limits and, with a database, units and formats. Values handed to Tango live in device members,
 * because the library keeps a pointer to them until the reply is made.
 */
#include "tools/tangoserver/MotorAxisDevice.h"

#include "tools/tangoserver/StationContext.h"
#include "tools/tangoserver/TangoPieces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace tangosrv {
namespace {

// The cast is unchecked; it holds because device_factory creates nothing but MotorAxisDevice
// objects for this class.
MotorAxisDevice& axisDevice(Tango::DeviceImpl* device) {
    return *static_cast<MotorAxisDevice*>(device);
}

} // namespace

// Three conditions share ALARM, so a client tells them apart by the Status text. The switch has no
// default, which lets a compiler warn when AxisState gains a value; UNKNOWN is left for a number
// outside the enum.
Tango::DevState tangoState(AxisState state) {
    switch (state) {
    case AxisState::On:
        return Tango::ON;
    case AxisState::Moving:
        return Tango::MOVING;
    case AxisState::NotReferenced:
    case AxisState::Missed:
    case AxisState::AtLimit:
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
    // Both pointers lead into the member strings, so axisName_ and unit_ must not change while the
    // device lives.
    axisNameText_ = axisName_.data();
    unitText_ = unit_.data();
    configureAttributes();
    // The device pushes these events itself (true), and the library sends them without checking
    // its change criteria (false): pushEvents decides what counts as a change.
    set_change_event("Position", true, false);
    set_change_event("State", true, false);
    init_device();
    // Last step: from here on the pusher's thread may call pushEvents, which needs the attributes,
    // the event settings and the first state in place.
    link_->attach(this);
}

MotorAxisDevice::~MotorAxisDevice() {
    // Waits for a push in progress, since the pusher holds the link's mutex through it; afterwards
    // the pusher skips the link even when it is still queued.
    link_->cut();
}

// Some axis of the set lets clients write its Offset (key OFFSETWRITABLE).
static bool anyOffsetWritable() {
    StationContext& context = StationContext::instance();
    for (int i = 0; i < context.axisCount(); ++i)
        if (context.axis(i) && context.axis(i)->snapshot().settings.offsetWritable)
            return true;
    return false;
}

// The unit every axis of the set shares, empty when they differ.
static std::string commonUnit() {
    StationContext& context = StationContext::instance();
    std::string unit;
    // Keeps the first axis from being compared with the empty starting text. Units mm, mm, deg
    // give an empty result.
    bool first = true;
    for (int i = 0; i < context.axisCount(); ++i) {
        if (!context.axis(i))
            continue;
        const std::string axisUnit = context.axis(i)->snapshot().settings.unit;
        if (!first && axisUnit != unit)
            return {};
        unit = axisUnit;
        first = false;
    }
    return unit;
}

// printf format of a reading: one digit finer than the tolerance the axis keeps to ("%.3f" for
// 0.01); "%.5g" for an axis without a tolerance.
std::string positionFormat(double tolerance) {
    if (!(tolerance > 0) || !std::isfinite(tolerance))
        return "%.5g";
    // For 0.05, -log10 is 1.301, rounded up to 2, and one more gives 3 digits. A tolerance of 5
    // gives 1 digit, and 100 would give -1, which the clamp lifts to 0. The 1e-9 keeps a logarithm
    // that comes out a hair above 2 from being rounded up to 3.
    const int digits = std::clamp(static_cast<int>(std::ceil(-std::log10(tolerance) - 1e-9)) + 1, 0, 9);
    return "%." + std::to_string(digits) + "f";
}

// The configuration generic clients show: label, unit and format, the limits of Position (Tango
// refuses a write outside them before the axis sees it) and of Velocity, the change a client
// should notice (the tolerance). With a database the library stores it there.
void MotorAxisDevice::configureAttributes() {
    const AxisSettings s = axis_.snapshot().settings;
    get_device_attr()->get_attr_by_name("Position").get_label() = axisName_;
    const std::string format = positionFormat(s.toleranz);
    const auto finite = [](double v) { return std::isfinite(v); };
    const auto apply = [this](const char* attribute, const std::string& unit, const std::string& format,
                              const std::function<void(Tango::MultiAttrProp<Tango::DevDouble>&)>& more) {
        Tango::Attribute& a = get_device_attr()->get_attr_by_name(attribute);
        // The present properties are read first and written back as a whole, so those not touched
        // here keep their values. An empty unit leaves unit and display_unit as they were.
        Tango::MultiAttrProp<Tango::DevDouble> properties;
        a.get_properties(properties);
        if (!unit.empty()) {
            properties.unit = unit;
            properties.display_unit = unit;
        }
        properties.format = format;
        if (more)
            more(properties);
        a.set_properties(properties);
    };
    // A generic client's form offers the set point for writing: the axis's own values, never 0.
    const double position = axis_.snapshot().position;
    if (finite(position))
        get_device_attr()->get_w_attr_by_name("Position").set_write_value(position);
    if (finite(s.velocity))
        get_device_attr()->get_w_attr_by_name("Velocity").set_write_value(s.velocity);
    // Equal or reversed limits, or one that is not finite, count as no limits: a pair of 0 .. 0
    // leaves the limits of Position as they are.
    const bool limits = finite(s.minToMove) && finite(s.maxToMove) && s.minToMove < s.maxToMove;
    const bool speedLimit = finite(s.maxSpeed) && s.maxSpeed > 0;
    try {
        if (!Tango::Util::_UseDb || Tango::Util::_FileDb) {
            // Without a database the library keeps only the limits per device (its other
            // properties would go to a database); unit and format are the class's.
            if (limits) {
                Tango::WAttribute& position = get_device_attr()->get_w_attr_by_name("Position");
                position.set_min_value(s.minToMove);
                position.set_max_value(s.maxToMove);
            }
            if (speedLimit) {
                Tango::WAttribute& velocity = get_device_attr()->get_w_attr_by_name("Velocity");
                velocity.set_min_value(0.0);
                velocity.set_max_value(s.maxSpeed);
            }
            return;
        }
        keepMemorisedSpeedWithin(s);
        apply("Position", unit_, format, [&](Tango::MultiAttrProp<Tango::DevDouble>& p) {
            p.label = axisName_;
            if (limits) {
                p.min_value = s.minToMove;
                p.max_value = s.maxToMove;
            }
            if (finite(s.toleranz) && s.toleranz > 0)
                p.abs_change = s.toleranz;
        });
        apply("Velocity", unit_.empty() ? unit_ : unit_ + "/s", "%.5g",
              [&](Tango::MultiAttrProp<Tango::DevDouble>& p) {
                  if (speedLimit) {
                      p.min_value = 0.0;
                      p.max_value = s.maxSpeed;
                  }
              });
        apply("Acceleration", unit_.empty() ? unit_ : unit_ + "/s^2", "%.5g", {});
        apply("MinPosition", unit_, format, {});
        apply("MaxPosition", unit_, format, {});
    } catch (const Tango::DevFailed& e) {
        // A failed configuration is reported and the device is served all the same, with the
        // properties set before the failure.
        std::cerr << "lxtangoserver: attribute configuration of " << get_name()
                  << " not set: " << e.errors[0].desc.in() << "\n";
    }
}

// The library writes a memorised speed back at start; one outside 0 .. maximum speed (the set file
// changed since) would fail that write and leave Velocity unreadable: it is reported and dropped,
// and the set file's speed stays.
void MotorAxisDevice::keepMemorisedSpeedWithin(const AxisSettings& s) {
    Tango::WAttribute& velocity = get_device_attr()->get_w_attr_by_name("Velocity");
    const std::string memorised = velocity.get_mem_value();
    if (memorised == Tango::MemNotUsed)
        return;
    char* end = nullptr;
    const double value = std::strtod(memorised.c_str(), &end);
    const bool number = end != memorised.c_str() && *end == '\0' && std::isfinite(value);
    // A maximum of 0 or below sets no upper bound. With a maximum of 10 a memorised 8 is kept,
    // while 12, -1 or a text such as 12abc is dropped.
    if (number && value >= 0 && (!(s.maxSpeed > 0) || value <= s.maxSpeed))
        return;
    std::cerr << "lxtangoserver: the memorised speed '" << memorised << "' of " << get_name()
              << " lies outside 0 .. " << numberText(s.maxSpeed) << " " << unit_
              << "/s; the set file's speed stays\n";
    velocity.set_mem_value(Tango::MemNotUsed);
}

// The library calls this again for its Init command. It only takes over the snapshot's state and
// commands nothing, so a client's Init does not disturb a move.
void MotorAxisDevice::init_device() {
    set_state(tangoState(axis_.snapshot().state));
}

Tango::DevState MotorAxisDevice::dev_state() {
    const Tango::DevState state = tangoState(axis_.snapshot().state);
    set_state(state);
    return state;
}

Tango::ConstDevString MotorAxisDevice::dev_status() {
    // Kept in a member because Tango reads the text through the returned pointer after this method
    // has ended.
    statusText_ = axis_.snapshot().status();
    set_status(statusText_);
    return statusText_.c_str();
}

void MotorAxisDevice::pushEvents() {
    // One copy serves both events, so state, position and time stamp come from the same snapshot.
    // The first call pushes State whatever it is; later ones compare with the values pushed last.
    const AxisSnapshot s = axis_.snapshot();
    Tango::DevState state = tangoState(s.state);
    if (!pushedOnce_ || state != pushedState_) {
        set_state(state);
        statusText_ = s.status();
        set_status(statusText_);
        push_change_event("State");
        pushedState_ = state;
    }
    // The comparison is exact, so a step smaller than the tolerance is pushed too: 5.0 to 5.001 in
    // an unchanged state sends Position alone. A position that is not finite is not pushed.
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

void MotorAxisClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
    // Attributes are described once for the class, so a unit can stand here only when all axes
    // share it. With a database, configureAttributes puts the axis's own unit in its place.
    const std::string unit = commonUnit();
    const auto described = [](Tango::Attr* attr, const char* description, const std::string& unit = {}) {
        Tango::UserDefaultAttrProp properties;
        properties.set_description(description);
        if (!unit.empty())
            properties.set_unit(unit.c_str());
        properties.set_format("%.5g");
        attr->set_default_properties(properties);
        return attr;
    };
    // Makes a reader for one setting. It copies the value out of the temporary snapshot into the
    // device member that the member pointer selects, because set_value keeps the address it is
    // given and a local variable would be gone when the reply is sent.
    const auto number = [](Tango::DevDouble MotorAxisDevice::*value, auto read) {
        return [value, read](Tango::DeviceImpl* d, Tango::Attribute& a) {
            MotorAxisDevice& device = axisDevice(d);
            device.*value = read(device.axis().snapshot().settings);
            a.set_value(&(device.*value));
        };
    };
    attributes.push_back(described(
        new FunctionAttr(
            "Position", Tango::DEV_DOUBLE,
            [](Tango::DeviceImpl* d, Tango::Attribute& a) { axisDevice(d).readPosition(a); },
            [](Tango::DeviceImpl* d, Tango::WAttribute& a) {
                Tango::DevDouble target = 0;
                a.get_write_value(target);
                translated("LxMotorAxis::write_Position", [&] { axisDevice(d).axis().moveTo(target); });
            }),
        "position of the axis; writing it moves the axis there", unit));
    // Memorised: with a database the latest written speed is written again at start (Tango
    // refuses a stored value outside 0 .. maximum speed, the set file's speed stays then).
    auto* velocity = new FunctionAttr(
        "Velocity", Tango::DEV_DOUBLE,
        number(&MotorAxisDevice::velocity_, [](const AxisSettings& s) { return s.velocity; }),
        [](Tango::DeviceImpl* d, Tango::WAttribute& a) {
            Tango::DevDouble velocity = 0;
            a.get_write_value(velocity);
            translated("LxMotorAxis::write_Velocity", [&] { axisDevice(d).axis().setVelocity(velocity); });
        });
    velocity->set_memorized();
    velocity->set_memorized_init(true);
    attributes.push_back(described(velocity, "speed of the axis's moves", unit.empty() ? unit : unit + "/s"));
    attributes.push_back(
        described(new FunctionAttr("Acceleration", Tango::DEV_DOUBLE,
                                   number(&MotorAxisDevice::acceleration_,
                                          [](const AxisSettings& s) { return s.acceleration; })),
                  "acceleration of the axis's moves", unit.empty() ? unit : unit + "/s^2"));
    attributes.push_back(
        described(new FunctionAttr("MinPosition", Tango::DEV_DOUBLE,
                                   number(&MotorAxisDevice::minPosition_,
                                          [](const AxisSettings& s) { return s.minToMove; })),
                  "lowest position the axis may move to", unit));
    attributes.push_back(
        described(new FunctionAttr("MaxPosition", Tango::DEV_DOUBLE,
                                   number(&MotorAxisDevice::maxPosition_,
                                          [](const AxisSettings& s) { return s.maxToMove; })),
                  "highest position the axis may move to", unit));
    attributes.push_back(
        new FunctionAttr("AxisName", Tango::DEV_STRING, [](Tango::DeviceImpl* d, Tango::Attribute& a) {
            a.set_value(&axisDevice(d).axisNameText_);
        }));
    attributes.push_back(
        new FunctionAttr("Unit", Tango::DEV_STRING, [](Tango::DeviceImpl* d, Tango::Attribute& a) {
            a.set_value(&axisDevice(d).unitText_);
        }));
    attributes.push_back(
        new FunctionAttr("Referenced", Tango::DEV_BOOLEAN, [](Tango::DeviceImpl* d, Tango::Attribute& a) {
            MotorAxisDevice& device = axisDevice(d);
            device.referenced_ = device.axis().snapshot().referenced;
            a.set_value(&device.referenced_);
        }));
    // The motor model of generic clients: Position = Sign * DialPosition + Offset.
    attributes.push_back(
        described(new FunctionAttr(
                      "DialPosition", Tango::DEV_DOUBLE,
                      [](Tango::DeviceImpl* d, Tango::Attribute& a) { axisDevice(d).readDialPosition(a); }),
                  "raw position of the axis: relative to its reference, before offset and mirror", unit));
    // Attributes belong to the class, so one axis with the key gives the Offset of every device a
    // writer; writeOffset then turns down the axes without it. When no axis has the key, the
    // writer stays empty.
    FunctionAttr::Writer offsetWriter;
    if (anyOffsetWritable())
        offsetWriter = [](Tango::DeviceImpl* d, Tango::WAttribute& a) { axisDevice(d).writeOffset(a); };
    attributes.push_back(described(
        new FunctionAttr(
            "Offset", Tango::DEV_DOUBLE,
            [](Tango::DeviceImpl* d, Tango::Attribute& a) {
                MotorAxisDevice& device = axisDevice(d);
                const AxisSnapshot s = device.axis().snapshot();
                // Solved from position = sign * dial + offset: position 12 with sign -1 and dial 3
                // gives 15, and -3 + 15 is 12 again. An unknown position or dial makes the result
                // NaN, which is marked invalid.
                device.offset_ = s.position - s.settings.sign * s.dial;
                a.set_value(&device.offset_);
                if (!std::isfinite(device.offset_))
                    a.set_quality(Tango::ATTR_INVALID);
            },
            offsetWriter),
        "Position minus Sign times DialPosition; writable where the axis key OFFSETWRITABLE is set", unit));
    attributes.push_back(
        new FunctionAttr("Sign", Tango::DEV_SHORT, [](Tango::DeviceImpl* d, Tango::Attribute& a) {
            MotorAxisDevice& device = axisDevice(d);
            device.sign_ = static_cast<Tango::DevShort>(device.axis().snapshot().settings.sign);
            a.set_value(&device.sign_);
        }));
    attributes.push_back(described(
        new FunctionAttr(
            "Backlash", Tango::DEV_DOUBLE,
            number(&MotorAxisDevice::backlash_, [](const AxisSettings& s) { return s.backlash; })),
        "backlash take-up of the moves (key BACKLASH); its sign is the side every target is approached from",
        unit));
    attributes.push_back(new FunctionSpectrumAttr(
        "Limit_switches", Tango::DEV_BOOLEAN, 3,
        [](Tango::DeviceImpl* d, Tango::Attribute& a) { axisDevice(d).readLimitSwitches(a); }));
}

void MotorAxisDevice::readPosition(Tango::Attribute& a) {
    const AxisSnapshot s = axis_.fresh();
    position_ = s.position;
    timeval t = timeOfDays(s.timeDays);
    // Fault comes before Moving, so a finite position is still invalid during a fault. Missed,
    // AtLimit and NotReferenced leave it valid; there the warning shows in State.
    const auto quality = !std::isfinite(s.position) || s.state == AxisState::Fault
                             ? Tango::ATTR_INVALID
                             : (s.state == AxisState::Moving ? Tango::ATTR_CHANGING : Tango::ATTR_VALID);
    a.set_value_date_quality(&position_, t, quality);
}

// Judged by the dial value itself, with the quality rules of readPosition. Both readers call
// fresh() on their own, so during a move the two values may come from different polls; the Offset
// attribute takes both from one snapshot.
void MotorAxisDevice::readDialPosition(Tango::Attribute& a) {
    const AxisSnapshot s = axis_.fresh();
    dial_ = s.dial;
    timeval t = timeOfDays(s.timeDays);
    const auto quality = !std::isfinite(s.dial) || s.state == AxisState::Fault
                             ? Tango::ATTR_INVALID
                             : (s.state == AxisState::Moving ? Tango::ATTR_CHANGING : Tango::ATTR_VALID);
    a.set_value_date_quality(&dial_, t, quality);
}

// Home, upper, lower; a switch the controller does not report reads false.
void MotorAxisDevice::readLimitSwitches(Tango::Attribute& a) {
    const TAxisSwitches s = axis_.fresh().switches;
    switches_[0] = s.iHome == 1;
    switches_[1] = s.iHigh == 1;
    switches_[2] = s.iLow == 1;
    a.set_value(switches_, 3);
}

void MotorAxisDevice::writeOffset(Tango::WAttribute& a) {
    Tango::DevDouble offset = 0;
    a.get_write_value(offset);
    // Refused before any command is given, so the axis and its limits stay as they were. The check
    // is per axis, because the writer may exist for the sake of another one.
    if (!axis_.snapshot().settings.offsetWritable)
        Tango::Except::throw_exception("OffsetReadOnly",
                                       "Offset of " + get_name() +
                                           " is read-only: the axis key OFFSETWRITABLE allows writing it "
                                           "(DefinePosition calibrates the axis)",
                                       "LxMotorAxis::write_Offset");
    translated("LxMotorAxis::write_Offset", [&] { axis_.setOffset(offset); });
    applyPositionLimits();
}

// When the calibration throws out of translated, the limits of Position are not touched. After a
// success they are set again from the settings, which are read after every command.
void MotorAxisDevice::definePosition(double value) {
    translated("LxMotorAxis::DefinePosition", [&] { axis_.definePosition(value); });
    applyPositionLimits();
}

void MotorAxisDevice::applyPositionLimits() {
    const AxisSnapshot s = axis_.snapshot();
    const AxisSettings& settings = s.settings;
    try {
        Tango::WAttribute& position = get_device_attr()->get_w_attr_by_name("Position");
        // The set point follows the new reading: a calibration renumbers the place where the axis
        // stands, and a form still offering the old number would send the axis away when written.
        if (std::isfinite(s.position))
            position.set_write_value(s.position);
        if (std::isfinite(settings.minToMove) && std::isfinite(settings.maxToMove) &&
            settings.minToMove < settings.maxToMove) {
            // Tango keeps min below max at every step: the order depends on where the pair went.
            try {
                // Going from 0 .. 100 to 200 .. 300, a minimum of 200 above the old maximum of 100
                // is refused, so the catch sets 300 first and then 200. The way back, from 200 ..
                // 300 to 0 .. 100, passes in the first order.
                position.set_min_value(settings.minToMove);
                position.set_max_value(settings.maxToMove);
            } catch (const Tango::DevFailed&) {
                position.set_max_value(settings.maxToMove);
                position.set_min_value(settings.minToMove);
            }
        }
    } catch (const Tango::DevFailed& e) {
        // Logged and not thrown, because the calibration has gone through by now and the client
        // must not read it as failed.
        std::cerr << "lxtangoserver: limits of Position of " << get_name()
                  << " not set after the calibration: " << e.errors[0].desc.in() << "\n";
    }
}

void MotorAxisClass::command_factory() {
    command_list.push_back(
        new FunctionCommand("Stop", Tango::DEV_VOID, Tango::DEV_VOID, "", "",
                            [](Tango::DeviceImpl* d, const CORBA::Any&, FunctionCommand& c) {
                                translated("LxMotorAxis::Stop", [&] { axisDevice(d).axis().stopMotion(); });
                                return c.insert();
                            }));
    command_list.push_back(
        new FunctionCommand("Abort", Tango::DEV_VOID, Tango::DEV_VOID, "", "",
                            [](Tango::DeviceImpl* d, const CORBA::Any&, FunctionCommand& c) {
                                translated("LxMotorAxis::Abort", [&] { axisDevice(d).axis().abortMotion(); });
                                return c.insert();
                            }));
    command_list.push_back(
        new FunctionCommand("DefinePosition", Tango::DEV_DOUBLE, Tango::DEV_VOID,
                            "the position the axis stands at, in the axis's unit (calibration)", "",
                            [](Tango::DeviceImpl* d, const CORBA::Any& in, FunctionCommand& c) {
                                Tango::DevDouble value = 0;
                                c.extract(in, value);
                                // Goes through the device and not straight to the channel, because
                                // Tango's limits of Position must be renewed as well.
                                axisDevice(d).definePosition(value);
                                return c.insert();
                            }));
    command_list.push_back(new FunctionCommand(
        "Reference", Tango::DEV_VOID, Tango::DEV_VOID, "", "",
        [](Tango::DeviceImpl* d, const CORBA::Any&, FunctionCommand& c) {
            // The reply means that the run has started, not that the axis is referenced; the
            // attribute Referenced tells that.
            translated("LxMotorAxis::Reference", [&] { axisDevice(d).axis().reference(); });
            return c.insert();
        }));
    command_list.push_back(new FunctionCommand(
        "MoveRelative", Tango::DEV_DOUBLE, Tango::DEV_VOID, "distance to move, in the axis's unit", "",
        [](Tango::DeviceImpl* d, const CORBA::Any& in, FunctionCommand& c) {
            Tango::DevDouble delta = 0;
            c.extract(in, delta);
            // Tango checks its limits for a written Position, not for a command's argument, so a
            // distance that leads past them still reaches moveBy.
            translated("LxMotorAxis::MoveRelative", [&] { axisDevice(d).axis().moveBy(delta); });
            return c.insert();
        }));
}

// An index without an axis is skipped but still counts, so axisDeviceNames must keep its entries
// at the axis indexes and not close the gaps.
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
        // An unknown name costs only its own device: it is reported and the loop goes on with the
        // others.
        if (index < 0 || !context.axis(index)) {
            std::cerr << "lxtangoserver: device " << name << " names no axis of the motor set; not served\n";
            continue;
        }
        // The device keeps a reference to the channel, so the channel must outlive it. The link is
        // shared because the pusher may still hold it in its queue when the device is gone.
        auto* device = new MotorAxisDevice(this, name, *context.axis(index), context.axisLink(index));
        device_list.push_back(device);
        // Without a database the device is exported under its own name, by which clients then
        // address it in this server; with one, the library registers the device there.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}

} // namespace tangosrv
