// Stand-in for the PCAN-Basic adapter library (libpcanbasic.so): the published entry points,
// records and status codes, over the simulated bus of this process. PCI channels 0x41 to 0x48
// and USB channels 0x51 to 0x58 exist; every channel is attached to the one bus.
#include "Interfac/CAN/Peak/PCAN-Basic/PcanBasicApi.h"
#include "sim/pcan/AdapterPort.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

using namespace pcanbasic;

namespace {

struct Channel {
    std::shared_ptr<pcansim::AdapterPort> port;
    TPCANBaudrate baudrate = 0;
    std::uint32_t busOffAutoReset = PCAN_PARAMETER_OFF;
    std::uint32_t listenOnly = PCAN_PARAMETER_OFF;
};

std::mutex channelsMutex;
std::map<TPCANHandle, Channel> channels;

bool exists(TPCANHandle h) {
    return (h >= 0x41 && h <= 0x48) || (h >= 0x51 && h <= 0x58);
}

std::string hexText(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%x", value);
    return buffer;
}

// The channel of an initialised handle, copied under the lock.
bool channelOf(TPCANHandle h, Channel& out) {
    std::lock_guard lock(channelsMutex);
    auto it = channels.find(h);
    if (it == channels.end())
        return false;
    out = it->second;
    return true;
}

TPCANStatus copyOut(const void* value, std::uint32_t size, void* buffer, std::uint32_t length) {
    if (!buffer || length < size)
        return PCAN_ERROR_ILLPARAMVAL;
    std::memcpy(buffer, value, size);
    return PCAN_ERROR_OK;
}

TPCANStatus copyText(const char* text, void* buffer, std::uint32_t length) {
    const auto size = static_cast<std::uint32_t>(std::strlen(text) + 1);
    return copyOut(text, size, buffer, length);
}

const char* statusText(TPCANStatus status) {
    switch (status) {
    case PCAN_ERROR_OK:
        return "No error";
    case PCAN_ERROR_XMTFULL:
        return "Transmit buffer in CAN controller is full";
    case PCAN_ERROR_OVERRUN:
        return "CAN controller was read too late";
    case PCAN_ERROR_BUSLIGHT:
        return "Bus error: an error counter reached the 'light' limit";
    case PCAN_ERROR_BUSHEAVY:
        return "Bus error: an error counter reached the 'heavy' limit";
    case PCAN_ERROR_BUSOFF:
        return "Bus error: the CAN controller is in bus-off state";
    case PCAN_ERROR_QRCVEMPTY:
        return "Receive queue is empty";
    case PCAN_ERROR_QOVERRUN:
        return "Receive queue was read too late";
    case PCAN_ERROR_QXMTFULL:
        return "Transmit queue is full";
    case PCAN_ERROR_REGTEST:
        return "Test of the CAN controller hardware registers failed (no hardware found)";
    case PCAN_ERROR_NODRIVER:
        return "Driver not loaded";
    case PCAN_ERROR_HWINUSE:
        return "Hardware already in use by a net";
    case PCAN_ERROR_NETINUSE:
        return "A client is already connected to the net";
    case PCAN_ERROR_ILLHW:
        return "Hardware handle is invalid";
    case PCAN_ERROR_ILLNET:
        return "Net handle is invalid";
    case PCAN_ERROR_ILLCLIENT:
        return "Client handle is invalid";
    case PCAN_ERROR_RESOURCE:
        return "Resource (FIFO, client, timeout) cannot be created";
    case PCAN_ERROR_ILLPARAMTYPE:
        return "Invalid parameter";
    case PCAN_ERROR_ILLPARAMVAL:
        return "Invalid parameter value";
    case PCAN_ERROR_UNKNOWN:
        return "Unknown error";
    case PCAN_ERROR_ILLDATA:
        return "Invalid data, function or action";
    case PCAN_ERROR_CAUTION:
        return "Operation succeeded with irregularities";
    case PCAN_ERROR_INITIALIZE:
        return "Channel is not initialized or already initialized";
    case PCAN_ERROR_ILLOPERATION:
        return "Invalid operation";
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) TPCANStatus CAN_Initialize(TPCANHandle channel, TPCANBaudrate btr0btr1,
                                                                  TPCANType, std::uint32_t, std::uint16_t) {
    auto& bus = pcansim::Bus::instance();
    if (!exists(channel))
        return PCAN_ERROR_ILLHW;
    if (btr0btr1 == 0)
        return PCAN_ERROR_ILLPARAMVAL;
    const std::string descriptionError = bus.loadDescriptionOnce();
    if (!descriptionError.empty()) {
        std::fprintf(stderr, "pcansim: %s\n", descriptionError.c_str());
        return PCAN_ERROR_ILLDATA;
    }
    std::shared_ptr<pcansim::AdapterPort> port;
    {
        std::lock_guard lock(channelsMutex);
        if (channels.count(channel))
            return PCAN_ERROR_INITIALIZE;
        port = std::make_shared<pcansim::AdapterPort>();
        channels[channel] = {port, btr0btr1};
    }
    bus.attach(port);
    bus.noteAdapterCall("CAN_Initialize " + hexText(channel) + " " + hexText(btr0btr1));
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_Uninitialize(TPCANHandle channel) {
    std::shared_ptr<pcansim::AdapterPort> port;
    {
        std::lock_guard lock(channelsMutex);
        if (channel == PCAN_NONEBUS) { // all channels
            for (auto& [h, c] : channels)
                pcansim::Bus::instance().detach(c.port.get());
            channels.clear();
            return PCAN_ERROR_OK;
        }
        auto it = channels.find(channel);
        if (it == channels.end())
            return PCAN_ERROR_INITIALIZE;
        port = it->second.port;
        channels.erase(it);
    }
    pcansim::Bus::instance().detach(port.get());
    pcansim::Bus::instance().noteAdapterCall("CAN_Uninitialize " + hexText(channel));
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_Reset(TPCANHandle channel) {
    Channel c;
    if (!channelOf(channel, c))
        return PCAN_ERROR_INITIALIZE;
    c.port->clear();
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_GetStatus(TPCANHandle channel) {
    Channel c;
    if (!channelOf(channel, c))
        return PCAN_ERROR_INITIALIZE;
    return pcansim::Bus::instance().isBusOff() ? PCAN_ERROR_BUSOFF : PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_Read(TPCANHandle channel, TPCANMsg* message,
                                                            TPCANTimestamp* timestamp) {
    Channel c;
    if (!channelOf(channel, c))
        return PCAN_ERROR_INITIALIZE;
    if (!message)
        return PCAN_ERROR_ILLPARAMVAL;
    pcansim::AdapterPort::Received r;
    switch (c.port->read(r)) {
    case pcansim::AdapterPort::ReadResult::Empty:
        return PCAN_ERROR_QRCVEMPTY;
    case pcansim::AdapterPort::ReadResult::Overrun:
        return PCAN_ERROR_QOVERRUN;
    case pcansim::AdapterPort::ReadResult::Frame:
        break;
    }
    std::memset(message, 0, sizeof(*message));
    message->ID = r.frame.id;
    message->MSGTYPE = static_cast<TPCANMessageType>((r.frame.extended ? PCAN_MESSAGE_EXTENDED : 0) |
                                                     (r.frame.rtr ? PCAN_MESSAGE_RTR : 0));
    message->LEN = r.frame.len;
    std::memcpy(message->DATA, r.frame.data, sizeof(message->DATA));
    if (timestamp) {
        const std::uint64_t millis = r.micros / 1000;
        timestamp->millis = static_cast<std::uint32_t>(millis);
        timestamp->millis_overflow = static_cast<std::uint16_t>(millis >> 32);
        timestamp->micros = static_cast<std::uint16_t>(r.micros % 1000);
    }
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_Write(TPCANHandle channel, TPCANMsg* message) {
    Channel c;
    if (!channelOf(channel, c))
        return PCAN_ERROR_INITIALIZE;
    if (!message || message->LEN > 8 || (message->MSGTYPE & ~(PCAN_MESSAGE_RTR | PCAN_MESSAGE_EXTENDED)) != 0)
        return PCAN_ERROR_ILLPARAMVAL;
    const bool extended = (message->MSGTYPE & PCAN_MESSAGE_EXTENDED) != 0;
    if (message->ID > (extended ? 0x1FFFFFFFu : 0x7FFu))
        return PCAN_ERROR_ILLPARAMVAL;
    if (c.listenOnly == PCAN_PARAMETER_ON)
        return PCAN_ERROR_ILLOPERATION;
    pcansim::Frame frame;
    frame.id = message->ID;
    frame.len = message->LEN;
    frame.extended = extended;
    frame.rtr = (message->MSGTYPE & PCAN_MESSAGE_RTR) != 0;
    std::memcpy(frame.data, message->DATA, message->LEN);
    return pcansim::Bus::instance().send(frame, c.port.get()) ? PCAN_ERROR_OK : PCAN_ERROR_BUSOFF;
}

__attribute__((visibility("default"))) TPCANStatus
CAN_FilterMessages(TPCANHandle channel, std::uint32_t fromId, std::uint32_t toId, TPCANMode mode) {
    Channel c;
    if (!channelOf(channel, c))
        return PCAN_ERROR_INITIALIZE;
    if (fromId > toId || (mode != PCAN_MODE_STANDARD && mode != PCAN_MODE_EXTENDED))
        return PCAN_ERROR_ILLPARAMVAL;
    c.port->setFilter(fromId, toId, mode == PCAN_MODE_EXTENDED);
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_GetValue(TPCANHandle channel, TPCANParameter parameter,
                                                                void* buffer, std::uint32_t length) {
    if (parameter == PCAN_API_VERSION)
        return copyText("4.0.0.0 (simulated)", buffer, length);
    if (parameter == PCAN_CHANNEL_CONDITION) {
        Channel c;
        const std::uint32_t condition = !exists(channel)        ? PCAN_CHANNEL_UNAVAILABLE
                                        : channelOf(channel, c) ? PCAN_CHANNEL_OCCUPIED
                                                                : PCAN_CHANNEL_AVAILABLE;
        return copyOut(&condition, sizeof(condition), buffer, length);
    }
    Channel c;
    if (!channelOf(channel, c))
        return PCAN_ERROR_INITIALIZE;
    switch (parameter) {
    case PCAN_RECEIVE_EVENT: {
        if (!pcansim::Bus::instance().receiveEventOffered())
            return PCAN_ERROR_ILLPARAMTYPE;
        const int fd = c.port->eventDescriptor();
        return fd < 0 ? PCAN_ERROR_RESOURCE : copyOut(&fd, sizeof(fd), buffer, length);
    }
    case PCAN_BUSOFF_AUTORESET:
        return copyOut(&c.busOffAutoReset, sizeof(std::uint32_t), buffer, length);
    case PCAN_LISTEN_ONLY:
        return copyOut(&c.listenOnly, sizeof(std::uint32_t), buffer, length);
    case PCAN_MESSAGE_FILTER: {
        const std::uint32_t state = c.port->isFilterOpen() ? PCAN_FILTER_OPEN : PCAN_FILTER_CUSTOM;
        return copyOut(&state, sizeof(state), buffer, length);
    }
    case PCAN_DEVICE_NUMBER:
    case PCAN_CONTROLLER_NUMBER: {
        const std::uint32_t number = static_cast<std::uint32_t>((channel & 0x0F) - 1);
        return copyOut(&number, sizeof(number), buffer, length);
    }
    case PCAN_HARDWARE_NAME:
        return copyText((channel & 0xF0) == 0x50 ? "PCAN-USB (simulated)" : "PCAN-PCI (simulated)", buffer,
                        length);
    case PCAN_CHANNEL_VERSION:
        return copyText("simulated channel", buffer, length);
    default:
        return PCAN_ERROR_ILLPARAMTYPE;
    }
}

__attribute__((visibility("default"))) TPCANStatus CAN_SetValue(TPCANHandle channel, TPCANParameter parameter,
                                                                void* buffer, std::uint32_t length) {
    if (!buffer || length < sizeof(std::uint32_t))
        return PCAN_ERROR_ILLPARAMVAL;
    std::uint32_t value = 0;
    std::memcpy(&value, buffer, sizeof(value));
    std::lock_guard lock(channelsMutex);
    auto it = channels.find(channel);
    if (it == channels.end())
        return PCAN_ERROR_INITIALIZE;
    Channel& c = it->second;
    switch (parameter) {
    case PCAN_BUSOFF_AUTORESET:
    case PCAN_LISTEN_ONLY:
        if (value != PCAN_PARAMETER_OFF && value != PCAN_PARAMETER_ON)
            return PCAN_ERROR_ILLPARAMVAL;
        (parameter == PCAN_BUSOFF_AUTORESET ? c.busOffAutoReset : c.listenOnly) = value;
        break;
    case PCAN_MESSAGE_FILTER:
        if (value == PCAN_FILTER_OPEN)
            c.port->openFilter();
        else if (value == PCAN_FILTER_CLOSE)
            c.port->closeFilter();
        else
            return PCAN_ERROR_ILLPARAMVAL;
        break;
    default:
        return PCAN_ERROR_ILLPARAMTYPE;
    }
    pcansim::Bus::instance().noteAdapterCall("CAN_SetValue " + hexText(channel) + " " +
                                             std::to_string(parameter) + " " + std::to_string(value));
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_GetErrorText(TPCANStatus status, std::uint16_t,
                                                                    char* buffer) {
    if (!buffer)
        return PCAN_ERROR_ILLPARAMVAL;
    const char* text = statusText(status);
    std::snprintf(buffer, 256, "%s", text ? text : "Undefined error code");
    return text ? PCAN_ERROR_OK : PCAN_ERROR_ILLPARAMVAL;
}

} // extern "C"
