#pragma once
// Small building blocks for the device classes: attributes and commands whose behaviour is a
// function, the translation of command errors into Tango errors, and time stamps.
#include "tools/tangoserver/AxisTexts.h"

#include <tango.h>

#include <functional>
#include <string>

namespace tangosrv {

class FunctionAttr : public Tango::Attr {
public:
    using Reader = std::function<void(Tango::DeviceImpl*, Tango::Attribute&)>;
    using Writer = std::function<void(Tango::DeviceImpl*, Tango::WAttribute&)>;
    FunctionAttr(const char* name, long type, Reader reader, Writer writer = {})
        : Tango::Attr(name, type, writer ? Tango::READ_WRITE : Tango::READ), reader_(std::move(reader)),
          writer_(std::move(writer)) {}
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override { reader_(device, attribute); }
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override {
        if (writer_)
            writer_(device, attribute);
    }

private:
    Reader reader_;
    Writer writer_;
};

class FunctionSpectrumAttr : public Tango::SpectrumAttr {
public:
    using Reader = std::function<void(Tango::DeviceImpl*, Tango::Attribute&)>;
    FunctionSpectrumAttr(const char* name, long type, long maxLength, Reader reader)
        : Tango::SpectrumAttr(name, type, maxLength), reader_(std::move(reader)) {}
    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override { reader_(device, attribute); }

private:
    Reader reader_;
};

// A command that runs a function of its device with the command's argument.
class FunctionCommand : public Tango::Command {
public:
    using Body = std::function<CORBA::Any*(Tango::DeviceImpl*, const CORBA::Any&, FunctionCommand&)>;
    FunctionCommand(const char* name, Tango::CmdArgType in, Tango::CmdArgType out, const char* inText,
                    const char* outText, Body body)
        : Tango::Command(name, in, out, inText, outText, Tango::OPERATOR), body_(std::move(body)) {}
    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override {
        return body_(device, in, *this);
    }
    using Tango::Command::extract;
    using Tango::Command::insert;

private:
    Body body_;
};

// Runs body; an AxisCommandError becomes a DevFailed with its reason and text.
template <typename Body> decltype(auto) translated(const char* origin, Body&& body) {
    try {
        return body();
    } catch (const AxisCommandError& e) {
        Tango::Except::throw_exception(e.reason(), e.what(), origin);
    }
}

// A time stamp of the system (days) as Tango's time of day.
timeval timeOfDays(double days);

} // namespace tangosrv
