// Stand-in for the older PCAN-Light card library (libpcan_light.so): one channel per process,
// the published entry points, frame record and status codes, over the simulated bus.
#include "Interfac/CAN/Peak/PCAN-Light/PcanLightApi.h"
#include "sim/pcan/AdapterPort.h"
#include "sim/pcan/FrameRecord.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

using namespace pcanlight;

namespace {

// Held only while the card pointer is read or exchanged, never across a call into the bus, so this
// lock and the bus's own are never held together.
std::mutex cardMutex;
std::shared_ptr<pcansim::AdapterPort> card; // null while the card is closed
bool extendedAllowed = false;

// Hands out a counted reference, so a call that is already running keeps its port alive even when
// CAN_Close or CAN_Init takes the card away meanwhile.
std::shared_ptr<pcansim::AdapterPort> openCard() {
    std::lock_guard lock(cardMutex);
    return card;
}

// Prints lower case without leading zeros: 0x001C becomes "0x1c". A 32-bit value needs at most ten
// characters and the terminator, which fits the buffer.
std::string hexText(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%x", value);
    return buffer;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint32_t CAN_Init(std::uint16_t btr0btr1, int msgType) {
    // Both this check and the description load come before the card is touched, so a call that
    // fails in either leaves an open card as it was.
    if (btr0btr1 == 0 || (msgType != CAN_INIT_TYPE_ST && msgType != CAN_INIT_TYPE_EX))
        return CAN_ERR_ILLPARAMVAL;
    auto& bus = pcansim::Bus::instance();
    const std::string descriptionError = bus.loadDescriptionOnce();
    if (!descriptionError.empty()) {
        std::fprintf(stderr, "pcansim: %s\n", descriptionError.c_str());
        return CAN_ERR_RESOURCE;
    }
    std::shared_ptr<pcansim::AdapterPort> previous, port = std::make_shared<pcansim::AdapterPort>();
    {
        std::lock_guard lock(cardMutex);
        // A second CAN_Init without CAN_Close replaces the port. The old one is taken out under
        // the lock and detached after it; without the detach the bus would go on delivering to it.
        previous = card;
        card = port;
        extendedAllowed = msgType == CAN_INIT_TYPE_EX;
    }
    if (previous)
        bus.detach(previous.get());
    bus.attach(port);
    bus.noteAdapterCall("CAN_Init " + hexText(btr0btr1) + " " + std::to_string(msgType));
    return CAN_ERR_OK;
}

__attribute__((visibility("default"))) std::uint32_t CAN_Close() {
    std::shared_ptr<pcansim::AdapterPort> previous;
    {
        std::lock_guard lock(cardMutex);
        // The swap leaves the card null. Closing a closed card therefore finds nothing to detach,
        // adds no log line and still reports success.
        previous.swap(card);
    }
    if (previous) {
        pcansim::Bus::instance().detach(previous.get());
        pcansim::Bus::instance().noteAdapterCall("CAN_Close");
    }
    return CAN_ERR_OK;
}

__attribute__((visibility("default"))) std::uint32_t CAN_Status() {
    if (!openCard())
        return CAN_ERRMASK_ILLHANDLE;
    return pcansim::Bus::instance().isBusOff() ? CAN_ERR_BUSOFF : CAN_ERR_OK;
}

__attribute__((visibility("default"))) std::uint32_t CAN_Write(TPCANMsg* message) {
    auto port = openCard();
    if (!port)
        return CAN_ERRMASK_ILLHANDLE;
    pcansim::Frame frame;
    // The order counts: the pointer is tested before it is dereferenced, and fromRecord fills the
    // frame before its extended flag is read.
    if (!message || !pcansim::fromRecord(*message, frame) || (frame.extended && !extendedAllowed))
        return CAN_ERR_ILLPARAMVAL;
    // The port is named as the sender so that it does not receive its own frame. The bus refuses a
    // frame only while it is off, hence the single error code.
    return pcansim::Bus::instance().send(frame, port.get()) ? CAN_ERR_OK : CAN_ERR_BUSOFF;
}

__attribute__((visibility("default"))) std::uint32_t CAN_ReadEx(TPCANMsg* message,
                                                                TPCANTimestamp* timestamp) {
    auto port = openCard();
    if (!port)
        return CAN_ERRMASK_ILLHANDLE;
    if (!message)
        return CAN_ERR_ILLPARAMVAL;
    pcansim::AdapterPort::Received r;
    // Empty and Overrun return before the conversion, so the caller's record and time stamp keep
    // their former contents.
    switch (port->read(r)) {
    case pcansim::AdapterPort::ReadResult::Empty:
        return CAN_ERR_QRCVEMPTY;
    case pcansim::AdapterPort::ReadResult::Overrun:
        return CAN_ERR_QOVERRUN;
    case pcansim::AdapterPort::ReadResult::Frame:
        break;
    }
    pcansim::toRecord(r.frame, *message);
    if (timestamp)
        pcansim::toTimestamp(r.micros, *timestamp);
    return CAN_ERR_OK;
}

__attribute__((visibility("default"))) std::uint32_t CAN_Read(TPCANMsg* message) {
    return CAN_ReadEx(message, nullptr);
}

__attribute__((visibility("default"))) std::uint32_t CAN_ResetClient() {
    auto port = openCard();
    if (!port)
        return CAN_ERRMASK_ILLHANDLE;
    port->clear();
    return CAN_ERR_OK;
}

__attribute__((visibility("default"))) std::uint32_t CAN_MsgFilter(std::uint32_t fromId, std::uint32_t toId,
                                                                   int msgType) {
    auto port = openCard();
    if (!port)
        return CAN_ERRMASK_ILLHANDLE;
    if (fromId > toId)
        return CAN_ERR_ILLPARAMVAL;
    // Equal bounds pass the check above. Every msgType other than MSGTYPE_EXTENDED selects the
    // non-extended filter.
    port->setFilter(fromId, toId, msgType == MSGTYPE_EXTENDED);
    return CAN_ERR_OK;
}

__attribute__((visibility("default"))) std::uint32_t CAN_ResetFilter() {
    auto port = openCard();
    if (!port)
        return CAN_ERRMASK_ILLHANDLE;
    port->openFilter();
    return CAN_ERR_OK;
}

__attribute__((visibility("default"))) std::uint32_t CAN_VersionInfo(char* buffer) {
    if (!buffer)
        return CAN_ERR_ILLPARAMVAL;
    // Needs no open card. The text takes 36 bytes with its terminator.
    std::snprintf(buffer, 256, "%s", "PCAN-Light stand-in (simulated bus)");
    return CAN_ERR_OK;
}

} // extern "C"
