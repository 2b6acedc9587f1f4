#pragma once
// The Tango device of the whole motor set (class LxMotorSet): Positions (all positions, with
// their common time stamp as the attribute's time), the axis names and device names, the
// commands MoveAll and StopAll, and a State that sums up the axes (with change events).
#include "tools/tangoserver/EventPusher.h"

#include <tango.h>

#include <memory>
#include <string>
#include <vector>

namespace tangosrv {

class StationContext;

class MotorSetDevice : public Tango::Device_5Impl, public EventSource {
public:
    MotorSetDevice(Tango::DeviceClass* deviceClass, std::string& name, StationContext& context);
    ~MotorSetDevice() override;

    void init_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    Tango::DeviceImpl& tangoDevice() override { return *this; }
    void pushEvents() override;

    StationContext& context() { return context_; }
    void readPositions(Tango::Attribute& attribute);

private:
    friend class MotorSetClass;
    // The summed-up state and its text.
    Tango::DevState summary(std::string& text) const;

    StationContext& context_;
    std::string statusText_;
    std::vector<Tango::DevDouble> positions_;
    std::vector<std::string> axisNames_;
    std::vector<std::string> deviceNames_;
    std::vector<Tango::DevString> axisNameTexts_;
    std::vector<Tango::DevString> deviceNameTexts_;
    Tango::DevState pushedState_ = Tango::UNKNOWN;
    bool pushedOnce_ = false;
};

class MotorSetClass : public Tango::DeviceClass {
public:
    static constexpr const char* kName = "LxMotorSet";
    static MotorSetClass* init();

    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void device_factory(const Tango::DevVarStringArray* names) override;
    void device_name_factory(std::vector<std::string>& names) override;

private:
    explicit MotorSetClass(std::string& name) : Tango::DeviceClass(name) {}
};

} // namespace tangosrv
