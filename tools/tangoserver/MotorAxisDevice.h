#pragma once
// The Tango device of one axis (class LxMotorAxis): Position (read: the axis's position; write:
// a move), Velocity, Acceleration, the limits, name and unit, the motor model's DialPosition,
// Offset, Sign, Backlash and Limit_switches, State and Status, and the commands Stop, Abort,
// Reference, MoveRelative and DefinePosition. Position and State push change events.
#include "tools/tangoserver/AxisChannel.h"
#include "tools/tangoserver/EventPusher.h"

#include <tango.h>

#include <memory>
#include <string>

namespace tangosrv {

class MotorAxisDevice : public Tango::Device_5Impl, public EventSource {
public:
    MotorAxisDevice(Tango::DeviceClass* deviceClass, std::string& name, AxisChannel& axis,
                    std::shared_ptr<EventLink> link);
    ~MotorAxisDevice() override;

    void init_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    Tango::DeviceImpl& tangoDevice() override { return *this; }
    void pushEvents() override;

    AxisChannel& axis() { return axis_; }
    void readPosition(Tango::Attribute& attribute);
    void readDialPosition(Tango::Attribute& attribute);
    void readLimitSwitches(Tango::Attribute& attribute);
    void writeOffset(Tango::WAttribute& attribute);
    void definePosition(double value);

private:
    friend class MotorAxisClass;
    void configureAttributes();
    void keepMemorisedSpeedWithin(const AxisSettings& settings);
    // The limits and set point of Position after a calibration moved them.
    void applyPositionLimits();

    AxisChannel& axis_;
    std::shared_ptr<EventLink> link_;
    std::string statusText_;
    // Values handed to the attributes of a read; they live as long as the device.
    Tango::DevDouble position_ = 0;
    Tango::DevDouble velocity_ = 0;
    Tango::DevDouble acceleration_ = 0;
    Tango::DevDouble minPosition_ = 0;
    Tango::DevDouble maxPosition_ = 0;
    Tango::DevBoolean referenced_ = false;
    Tango::DevDouble dial_ = 0;
    Tango::DevDouble offset_ = 0;
    Tango::DevDouble backlash_ = 0;
    Tango::DevShort sign_ = 1;
    Tango::DevBoolean switches_[3] = {false, false, false}; // home, upper, lower
    std::string axisName_;
    std::string unit_;
    Tango::DevString axisNameText_ = nullptr;
    Tango::DevString unitText_ = nullptr;
    // What the last events carried.
    Tango::DevDouble pushedPosition_ = 0;
    Tango::DevState pushedState_ = Tango::UNKNOWN;
    bool pushedOnce_ = false;
};

class MotorAxisClass : public Tango::DeviceClass {
public:
    static constexpr const char* kName = "LxMotorAxis";
    static MotorAxisClass* init();

    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void device_factory(const Tango::DevVarStringArray* names) override;
    void device_name_factory(std::vector<std::string>& names) override;

private:
    explicit MotorAxisClass(std::string& name) : Tango::DeviceClass(name) {}
};

// printf format of a position for an axis of this tolerance.
std::string positionFormat(double tolerance);

// The Tango state of an axis state.
Tango::DevState tangoState(AxisState state);

} // namespace tangosrv
