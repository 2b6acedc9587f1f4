// Stand-in for the PCAN-Basic adapter library (libpcanbasic.so): the published entry points,
// records, parameters and status codes, over the simulated bus of this process.
//
// Hardware: PCI channels 0x41 to 0x48 ("PCAN-PCI", classic CAN) and USB channels 0x51 to 0x58
// ("PCAN-USB FD", CAN FD capable); every open channel is a participant of the one bus. A channel
// opened with CAN_InitializeFD takes part in CAN FD traffic and is read and written with
// CAN_ReadFD / CAN_WriteFD; a channel opened with CAN_Initialize sees no FD frames.
// Time stamps count from the system's start (CLOCK_MONOTONIC).
#include "Interfac/CAN/Peak/PCAN-Basic/PcanBasicApi.h"
#include "sim/pcan/AdapterPort.h"
#include "sim/pcan/FrameRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace pcanbasic;

namespace {

constexpr const char* kApiVersion = "4.8.0.5";
constexpr std::uint32_t kSjaClockHz = 16000000; // bit timing of the BTR0/BTR1 codes

// One channel of the simulated hardware. Device id, listen-only and identifying belong to the
// hardware and hold whether the channel is open or not; the rest is set by the initialisation.
struct Channel {
    const char* hardwareName = "";
    bool fdCapable = false;
    std::uint32_t deviceId = 0;
    std::uint32_t listenOnly = PCAN_PARAMETER_OFF;
    std::uint32_t identifying = PCAN_PARAMETER_OFF;

    // Shared, so a call working on a copy of the channel keeps the port and its descriptor alive
    // even if CAN_Uninitialize resets this pointer meanwhile.
    std::shared_ptr<pcansim::AdapterPort> port; // null while the channel is not initialised
    bool fd = false;
    TPCANBaudrate btr0btr1 = 0;
    std::string bitrateFd;
    std::uint64_t nominalBitsPerSecond = 0;
    std::uint64_t dataBitsPerSecond = 0;
    std::uint32_t busOffAutoReset = PCAN_PARAMETER_OFF;
    std::uint32_t allowRemoteFrames = PCAN_PARAMETER_ON;
    std::uint32_t allowErrorFrames = PCAN_PARAMETER_OFF;
};

// Guards the map and the Channel fields in it. It is not recursive, so openChannel, openOnBus and
// the entry points that lock it must not be called while it is held.
std::mutex channelsMutex;
std::map<TPCANHandle, Channel> channels;

bool exists(TPCANHandle h) {
    return (h >= 0x41 && h <= 0x48) || (h >= 0x51 && h <= 0x58);
}

// The channel of an existing handle, created with its hardware defaults; needs channelsMutex.
Channel* hardware(TPCANHandle h) {
    if (!exists(h))
        return nullptr;
    // The entry appears on first use, and try_emplace leaves an existing one alone, so settings
    // made earlier survive. std::map does not move its elements, so the pointer stays usable when
    // other channels are added.
    auto [it, added] = channels.try_emplace(h);
    if (added) {
        const bool usb = (h & 0xF0) == 0x50;
        it->second.hardwareName = usb ? "PCAN-USB FD" : "PCAN-PCI";
        it->second.fdCapable = usb;
        // Numbers the channels of each kind from 0: handle 0x53 gives 3 - 1 = 2. CAN_SetValue may
        // replace it.
        it->second.deviceId = static_cast<std::uint32_t>((h & 0x0F) - 1);
    }
    return &it->second;
}

// A copy of an initialised channel, or the status that refuses the call.
TPCANStatus openChannel(TPCANHandle h, Channel& out) {
    std::lock_guard lock(channelsMutex);
    const Channel* c = hardware(h);
    if (!c)
        return PCAN_ERROR_ILLHW;
    if (!c->port)
        return PCAN_ERROR_INITIALIZE;
    // The copy lets the caller go on after the lock is released; the port is shared with the
    // original, the other fields are a snapshot.
    out = *c;
    return PCAN_ERROR_OK;
}

std::string hexText(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%x", value);
    return buffer;
}

void noteCall(const std::string& line) {
    pcansim::Bus::instance().noteAdapterCall(line);
}

TPCANStatus copyOut(const void* value, std::uint32_t size, void* buffer, std::uint32_t length) {
    // A buffer that is too small is refused whole, nothing is cut short; a larger one gets just
    // the first size bytes written.
    if (!buffer || length < size)
        return PCAN_ERROR_ILLPARAMVAL;
    std::memcpy(buffer, value, size);
    return PCAN_ERROR_OK;
}

TPCANStatus copyOut32(std::uint32_t value, void* buffer, std::uint32_t length) {
    return copyOut(&value, sizeof(value), buffer, length);
}

TPCANStatus copyText(const std::string& text, void* buffer, std::uint32_t length) {
    // Counts the terminating zero, so a text of 7 characters needs a buffer of 8 bytes.
    return copyOut(text.c_str(), static_cast<std::uint32_t>(text.size() + 1), buffer, length);
}

bool isOnOff(std::uint32_t value) {
    return value == PCAN_PARAMETER_OFF || value == PCAN_PARAMETER_ON;
}

// The bit rate of a BTR0/BTR1 code (SJA1000 timing), 0 for one no CAN bus can run at.
std::uint64_t bitsPerSecondOf(TPCANBaudrate code) {
    // The high byte holds the prescaler in its low six bits, the low byte the two segment lengths,
    // each stored as one less than its value. For 0x001C the prescaler is 2 * (0 + 1) = 2 and the
    // quanta are 1 + 13 + 2 = 16, giving 16000000 / 32 = 500000. The remaining bits, jump width
    // and sampling, do not change the rate and are ignored.
    const unsigned prescaler = 2u * ((code >> 8 & 0x3F) + 1u);
    const unsigned quanta = 1u + ((code & 0x0F) + 1u) + ((code >> 4 & 0x07) + 1u);
    const std::uint64_t rate = kSjaClockHz / (prescaler * quanta);
    // Both limits are inclusive: 0x3F7F gives 16000000 / (128 * 25) = 5000 and is accepted, while
    // 0x0000 would run at 16000000 / (2 * 3) = 2666666 and gives 0.
    return rate >= 5000 && rate <= 1000000 ? rate : 0;
}

// Parses the CAN FD bit rate text ("f_clock=80000000,nom_brp=2,...", blanks allowed around the
// separators); false for a missing or out-of-range value or an unknown key.
bool parseBitrateFd(const char* text, std::uint64_t& nominal, std::uint64_t& data) {
    struct Range {
        const char* key;
        unsigned long low, high;
        unsigned long value = 0;
        bool given = false;
    };
    // Limits are inclusive. The given flag, not the value, records presence, because 0 is a
    // permitted value of nom_sam and data_ssp_offset; those two may be left out and do not enter
    // the rates.
    Range values[] = {{"f_clock", 20000000, 80000000},
                      {"f_clock_mhz", 20, 80},
                      {"nom_brp", 1, 1024},
                      {"nom_tseg1", 1, 256},
                      {"nom_tseg2", 1, 128},
                      {"nom_sjw", 1, 128},
                      {"data_brp", 1, 1024},
                      {"data_tseg1", 1, 32},
                      {"data_tseg2", 1, 16},
                      {"data_sjw", 1, 16},
                      {"nom_sam", 0, 1},
                      {"data_ssp_offset", 0, 255}};
    std::istringstream in(text ? text : "");
    std::string pair;
    while (std::getline(in, pair, ',')) {
        const auto first = pair.find_first_not_of(" \t"), last = pair.find_last_not_of(" \t");
        // A blank piece between two commas is refused. A single comma at the very end passes,
        // because getline then yields no further piece.
        if (first == std::string::npos)
            return false;
        pair = pair.substr(first, last - first + 1);
        const auto eq = pair.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string key = pair.substr(0, eq), number = pair.substr(eq + 1);
        char* end = nullptr;
        const unsigned long value = std::strtoul(number.c_str(), &end, 10);
        // strtoul stops at the first character that is no digit, so anything left over, as in 80x,
        // refuses the text. A number such as -1 wraps to the largest value and fails the range
        // check below.
        if (number.empty() || *end != '\0')
            return false;
        Range* range = nullptr;
        for (auto& r : values)
            if (key == r.key)
                range = &r;
        if (!range || range->given || value < range->low || value > range->high)
            return false;
        range->value = value;
        range->given = true;
    }
    auto get = [&](const char* key) -> const Range& {
        for (const auto& r : values)
            if (std::strcmp(r.key, key) == 0)
                return r;
        return values[0];
    };
    // Equal flags mean that both clock keys were given or neither; exactly one is required.
    if (get("f_clock").given == get("f_clock_mhz").given)
        return false;
    for (const char* key :
         {"nom_brp", "nom_tseg1", "nom_tseg2", "nom_sjw", "data_brp", "data_tseg1", "data_tseg2", "data_sjw"})
        if (!get(key).given)
            return false;
    const std::uint64_t clock =
        get("f_clock").given ? get("f_clock").value : get("f_clock_mhz").value * 1000000ull;
    // A bit lasts brp * (1 + tseg1 + tseg2) clock periods, the 1 being the synchronisation
    // segment. With f_clock_mhz=80, nom_brp=2, nom_tseg1=63 and nom_tseg2=16 this is 80000000 / (2
    // * 80) = 500000. The divisor cannot be 0, because the table's lower limits for these keys are
    // 1.
    nominal = clock / (get("nom_brp").value * (1 + get("nom_tseg1").value + get("nom_tseg2").value));
    data = clock / (get("data_brp").value * (1 + get("data_tseg1").value + get("data_tseg2").value));
    // The data phase may not be slower than the nominal one; equal rates pass.
    return nominal > 0 && data >= nominal;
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
    case PCAN_ERROR_BUSPASSIVE:
        return "Bus error: the CAN controller is error passive";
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
    case PCAN_ERROR_ILLMODE:
        return "Driver object state is wrong for the attempted operation";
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

// Opens an existing, closed channel as a participant of the bus.
TPCANStatus openOnBus(TPCANHandle handle, const std::function<void(Channel&)>& configure,
                      const std::string& call) {
    auto& bus = pcansim::Bus::instance();
    const std::string descriptionError = bus.loadDescriptionOnce();
    if (!descriptionError.empty()) {
        std::fprintf(stderr, "pcansim: %s\n", descriptionError.c_str());
        return PCAN_ERROR_ILLDATA;
    }
    auto port = std::make_shared<pcansim::AdapterPort>();
    {
        std::lock_guard lock(channelsMutex);
        // The handle must exist, since the pointer is not tested: both callers check that first.
        Channel* c = hardware(handle);
        if (c->port)
            return PCAN_ERROR_INITIALIZE;
        // The port goes in and configure runs under the same lock that found the channel closed,
        // so of two simultaneous openings one wins and the other gets PCAN_ERROR_INITIALIZE.
        // configure must not take channelsMutex itself.
        c->port = port;
        configure(*c);
        // The mode has to be set after configure, which fills c->fd, and before attach, so that
        // the port joins the bus already in it.
        port->setFdMode(c->fd);
    }
    bus.attach(port);
    noteCall(call);
    return PCAN_ERROR_OK;
}

// Reads the oldest frame of an open channel of the given mode.
TPCANStatus readFrame(TPCANHandle handle, bool fd, pcansim::AdapterPort::Received& r) {
    Channel c;
    if (const TPCANStatus refused = openChannel(handle, c); refused != PCAN_ERROR_OK)
        return refused;
    // Checked before the port is read, so a call for the wrong mode takes no frame off the queue.
    if (c.fd != fd)
        return PCAN_ERROR_ILLOPERATION;
    switch (c.port->read(r)) {
    case pcansim::AdapterPort::ReadResult::Empty:
        return PCAN_ERROR_QRCVEMPTY;
    case pcansim::AdapterPort::ReadResult::Overrun:
        return PCAN_ERROR_QOVERRUN;
    case pcansim::AdapterPort::ReadResult::Frame:
        break;
    }
    return PCAN_ERROR_OK;
}

// Puts a frame of an open channel of the given mode on the bus.
TPCANStatus writeFrame(TPCANHandle handle, bool fd, const pcansim::Frame& frame) {
    Channel c;
    if (const TPCANStatus refused = openChannel(handle, c); refused != PCAN_ERROR_OK)
        return refused;
    if (c.fd != fd)
        return PCAN_ERROR_ILLOPERATION;
    if (c.listenOnly == PCAN_PARAMETER_ON)
        return PCAN_ERROR_ILLOPERATION;
    // The copy c holds the port, so the raw pointer handed to the bus remains valid for the whole
    // call. A false result of send is reported as bus-off.
    return pcansim::Bus::instance().send(frame, c.port.get()) ? PCAN_ERROR_OK : PCAN_ERROR_BUSOFF;
}

constexpr TPCANMessageType kFdRecordFlags =
    PCAN_MESSAGE_RTR | PCAN_MESSAGE_EXTENDED | PCAN_MESSAGE_FD | PCAN_MESSAGE_BRS | PCAN_MESSAGE_ESI;

// False for a record that is no frame: unknown flags, remote FD frames, FD flags on a classic
// frame, a classic frame of more than 8 bytes, an identifier out of range.
bool fromRecordFd(const TPCANMsgFD& record, pcansim::Frame& frame) {
    const TPCANMessageType type = record.MSGTYPE;
    const bool fd = (type & PCAN_MESSAGE_FD) != 0;
    // A DLC is a length code, not a byte count: on FD frames 9 to 15 stand for 12 to 64 bytes,
    // hence the limit of 15 there and of 8 on classic frames. CAN FD has no remote frames, and bit
    // rate switch and error state indicator exist only in FD frames.
    if ((type & ~kFdRecordFlags) != 0 || record.DLC > 15 || (fd && (type & PCAN_MESSAGE_RTR)) ||
        (!fd && ((type & (PCAN_MESSAGE_BRS | PCAN_MESSAGE_ESI)) || record.DLC > 8)))
        return false;
    frame = pcansim::Frame{};
    frame.extended = (type & PCAN_MESSAGE_EXTENDED) != 0;
    if (!pcansim::identifierFits(record.ID, frame.extended))
        return false;
    frame.id = record.ID;
    frame.len = record.DLC;
    frame.rtr = (type & PCAN_MESSAGE_RTR) != 0;
    frame.fd = fd;
    frame.brs = (type & PCAN_MESSAGE_BRS) != 0;
    frame.esi = (type & PCAN_MESSAGE_ESI) != 0;
    // dataBytes works from the frame, so its length and kind flags have to be filled in before
    // this line.
    std::memcpy(frame.data, record.DATA, static_cast<size_t>(pcansim::dataBytes(frame)));
    return true;
}

void toRecordFd(const pcansim::Frame& frame, TPCANMsgFD& record) {
    std::memset(&record, 0, sizeof(record));
    record.ID = frame.id;
    record.MSGTYPE = static_cast<TPCANMessageType>(
        (frame.extended ? PCAN_MESSAGE_EXTENDED : 0) | (frame.rtr ? PCAN_MESSAGE_RTR : 0) |
        (frame.fd ? PCAN_MESSAGE_FD : 0) | (frame.brs ? PCAN_MESSAGE_BRS : 0) |
        (frame.esi ? PCAN_MESSAGE_ESI : 0));
    record.DLC = frame.len;
    std::memcpy(record.DATA, frame.data, sizeof(record.DATA));
}

} // namespace

extern "C" {

// Opens a channel for classic CAN with a BTR0/BTR1 code, on PCI and USB channels alike. The three
// unnamed parameters are accepted and have no effect. The handle is checked before the bit rate,
// so a bad handle gives PCAN_ERROR_ILLHW whatever the code, and openOnBus can rely on it existing.
__attribute__((visibility("default"))) TPCANStatus CAN_Initialize(TPCANHandle channel, TPCANBaudrate btr0btr1,
                                                                  TPCANType, std::uint32_t, std::uint16_t) {
    if (!exists(channel))
        return PCAN_ERROR_ILLHW;
    const std::uint64_t rate = bitsPerSecondOf(btr0btr1);
    if (btr0btr1 == 0 || rate == 0)
        return PCAN_ERROR_ILLPARAMVAL;
    return openOnBus(
        channel,
        [&](Channel& c) {
            c.fd = false;
            c.btr0btr1 = btr0btr1;
            c.bitrateFd.clear();
            c.nominalBitsPerSecond = rate;
            c.dataBitsPerSecond = rate;
        },
        "CAN_Initialize " + hexText(channel) + " " + hexText(btr0btr1));
}

// Opens a USB channel for CAN FD. Faults are reported in the order handle, FD capability, bit rate
// text, then those of openOnBus; the channel's settings change only once all of these checks have
// passed.
__attribute__((visibility("default"))) TPCANStatus CAN_InitializeFD(TPCANHandle channel,
                                                                    TPCANBitrateFD bitrate) {
    {
        // Held just for this look-up: openOnBus locks the same mutex, so the block must end before
        // that call.
        std::lock_guard lock(channelsMutex);
        const Channel* c = hardware(channel);
        if (!c)
            return PCAN_ERROR_ILLHW;
        if (!c->fdCapable)
            return PCAN_ERROR_ILLOPERATION;
    }
    std::uint64_t nominal = 0, data = 0;
    if (!parseBitrateFd(bitrate, nominal, data))
        return PCAN_ERROR_ILLPARAMVAL;
    return openOnBus(
        channel,
        [&](Channel& c) {
            c.fd = true;
            c.btr0btr1 = 0;
            c.bitrateFd = bitrate;
            c.nominalBitsPerSecond = nominal;
            c.dataBitsPerSecond = data;
        },
        "CAN_InitializeFD " + hexText(channel) + " " + bitrate);
}

// Closes one channel, or with PCAN_NONEBUS every open one. The ports are collected and taken out
// of the map under the lock, then detached after it is released, so the bus is not called with
// channelsMutex held.
__attribute__((visibility("default"))) TPCANStatus CAN_Uninitialize(TPCANHandle channel) {
    std::vector<std::shared_ptr<pcansim::AdapterPort>> closed;
    {
        std::lock_guard lock(channelsMutex);
        for (auto& [handle, c] : channels)
            if (c.port && (channel == PCAN_NONEBUS || handle == channel)) {
                closed.push_back(c.port);
                c.port.reset();
            }
        // Closing everything succeeds even when nothing was open; a named channel that is not open
        // is an error, and the status tells whether the handle exists at all.
        if (closed.empty() && channel != PCAN_NONEBUS)
            return exists(channel) ? PCAN_ERROR_INITIALIZE : PCAN_ERROR_ILLHW;
    }
    for (const auto& port : closed)
        pcansim::Bus::instance().detach(port.get());
    if (channel != PCAN_NONEBUS)
        noteCall("CAN_Uninitialize " + hexText(channel));
    return PCAN_ERROR_OK;
}

// Empties the receive queue and forgets a pending overrun; filter, mode and bit rate stay as they
// are.
__attribute__((visibility("default"))) TPCANStatus CAN_Reset(TPCANHandle channel) {
    Channel c;
    if (const TPCANStatus refused = openChannel(channel, c); refused != PCAN_ERROR_OK)
        return refused;
    c.port->clear();
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_GetStatus(TPCANHandle channel) {
    Channel c;
    if (const TPCANStatus refused = openChannel(channel, c); refused != PCAN_ERROR_OK)
        return refused;
    return pcansim::Bus::instance().isBusOff() ? PCAN_ERROR_BUSOFF : PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_Read(TPCANHandle channel, TPCANMsg* message,
                                                            TPCANTimestamp* timestamp) {
    // Tested before the queue is touched: otherwise a frame would be taken off it with nowhere to
    // go.
    if (!message)
        return PCAN_ERROR_ILLPARAMVAL;
    pcansim::AdapterPort::Received r;
    const TPCANStatus status = readFrame(channel, false, r);
    if (status != PCAN_ERROR_OK)
        return status;
    pcansim::toRecord(r.frame, *message);
    // The time stamp is optional. 1234567 microseconds become 1234 milliseconds and 567
    // microseconds.
    if (timestamp)
        pcansim::toTimestamp(r.micros, *timestamp);
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_ReadFD(TPCANHandle channel, TPCANMsgFD* message,
                                                              TPCANTimestampFD* timestamp) {
    if (!message)
        return PCAN_ERROR_ILLPARAMVAL;
    pcansim::AdapterPort::Received r;
    const TPCANStatus status = readFrame(channel, true, r);
    if (status != PCAN_ERROR_OK)
        return status;
    toRecordFd(r.frame, *message);
    if (timestamp)
        *timestamp = r.micros;
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_Write(TPCANHandle channel, TPCANMsg* message) {
    pcansim::Frame frame;
    // The record is checked before the channel, so a malformed one gives PCAN_ERROR_ILLPARAMVAL
    // even if the channel is closed or does not exist.
    if (!message || !pcansim::fromRecord(*message, frame))
        return PCAN_ERROR_ILLPARAMVAL;
    return writeFrame(channel, false, frame);
}

__attribute__((visibility("default"))) TPCANStatus CAN_WriteFD(TPCANHandle channel, TPCANMsgFD* message) {
    pcansim::Frame frame;
    if (!message || !fromRecordFd(*message, frame))
        return PCAN_ERROR_ILLPARAMVAL;
    return writeFrame(channel, true, frame);
}

__attribute__((visibility("default"))) TPCANStatus
CAN_FilterMessages(TPCANHandle channel, std::uint32_t fromId, std::uint32_t toId, TPCANMode mode) {
    Channel c;
    if (const TPCANStatus refused = openChannel(channel, c); refused != PCAN_ERROR_OK)
        return refused;
    if (fromId > toId || (mode != PCAN_MODE_STANDARD && mode != PCAN_MODE_EXTENDED))
        return PCAN_ERROR_ILLPARAMVAL;
    // Repeated calls of the same kind widen one range, they do not add separate ones. A call of
    // the other kind, or one after the filter was opened or closed, starts a new range, and frames
    // of the kind not named are refused.
    c.port->setFilter(fromId, toId, mode == PCAN_MODE_EXTENDED);
    return PCAN_ERROR_OK;
}

__attribute__((visibility("default"))) TPCANStatus CAN_GetValue(TPCANHandle channel, TPCANParameter parameter,
                                                                void* buffer, std::uint32_t length) {
    if (parameter == PCAN_API_VERSION)
        return copyText(kApiVersion, buffer, length);

    Channel c;
    {
        std::lock_guard lock(channelsMutex);
        const Channel* found = hardware(channel);
        // Answered before the handle is refused: for this parameter an unknown handle is a valid
        // question with the answer PCAN_CHANNEL_UNAVAILABLE, not PCAN_ERROR_ILLHW. A program can
        // so probe handles without opening them.
        if (parameter == PCAN_CHANNEL_CONDITION)
            return copyOut32(!found        ? PCAN_CHANNEL_UNAVAILABLE
                             : found->port ? PCAN_CHANNEL_OCCUPIED
                                           : PCAN_CHANNEL_AVAILABLE,
                             buffer, length);
        if (!found)
            return PCAN_ERROR_ILLHW;
        c = *found;
    }
    // Parameters of the hardware, open or not.
    switch (parameter) {
    case PCAN_DEVICE_ID:
        return copyOut32(c.deviceId, buffer, length);
    case PCAN_LISTEN_ONLY:
        return copyOut32(c.listenOnly, buffer, length);
    case PCAN_HARDWARE_NAME:
        return copyText(c.hardwareName, buffer, length);
    case PCAN_CONTROLLER_NUMBER:
        // Taken from the handle, so unlike the device id it cannot be changed: 0x58 gives 8 - 1 =
        // 7.
        return copyOut32(static_cast<std::uint32_t>((channel & 0x0F) - 1), buffer, length);
    case PCAN_CHANNEL_FEATURES:
        return copyOut32(c.fdCapable ? FEATURE_FD_CAPABLE : 0, buffer, length);
    case PCAN_CHANNEL_IDENTIFYING: // write-only on Linux
        return PCAN_ERROR_ILLPARAMTYPE;
    // Anything else goes on to the second switch, which needs an open port. An unknown parameter
    // thus gives PCAN_ERROR_INITIALIZE on a closed channel and PCAN_ERROR_ILLPARAMTYPE on an open
    // one.
    default:
        break;
    }
    // Parameters of an initialised channel.
    if (!c.port)
        return PCAN_ERROR_INITIALIZE;
    switch (parameter) {
    case PCAN_RECEIVE_EVENT: {
        if (!pcansim::Bus::instance().receiveEventOffered())
            return PCAN_ERROR_ILLPARAMTYPE;
        // Hands out the port's own descriptor, not a duplicate. The caller may wait on it but must
        // not read or close it: a read would leave the port's signalled_ flag out of step with the
        // counter, and the port closes the descriptor when it is destroyed.
        const int fd = c.port->eventDescriptor();
        return fd < 0 ? PCAN_ERROR_RESOURCE : copyOut(&fd, sizeof(fd), buffer, length);
    }
    case PCAN_BUSOFF_AUTORESET:
        return copyOut32(c.busOffAutoReset, buffer, length);
    case PCAN_ALLOW_RTR_FRAMES:
        return copyOut32(c.allowRemoteFrames, buffer, length);
    case PCAN_ALLOW_ERROR_FRAMES:
        return copyOut32(c.allowErrorFrames, buffer, length);
    case PCAN_MESSAGE_FILTER:
        return copyOut32(c.port->isFilterOpen() ? PCAN_FILTER_OPEN : PCAN_FILTER_CUSTOM, buffer, length);
    case PCAN_CHANNEL_VERSION:
        return copyText(std::string(c.hardwareName) + " simulated channel", buffer, length);
    case PCAN_BITRATE_INFO:
        if (c.fd)
            return PCAN_ERROR_ILLOPERATION;
        return copyOut(&c.btr0btr1, sizeof(c.btr0btr1), buffer, length);
    case PCAN_BITRATE_INFO_FD:
        if (!c.fd)
            return PCAN_ERROR_ILLOPERATION;
        return copyText(c.bitrateFd, buffer, length);
    case PCAN_BUSSPEED_NOMINAL: // 64 bits on Linux
        // A 32-bit buffer is refused here, since copyOut needs room for all 8 bytes.
        return copyOut(&c.nominalBitsPerSecond, sizeof(std::uint64_t), buffer, length);
    case PCAN_BUSSPEED_DATA:
        return copyOut(&c.dataBitsPerSecond, sizeof(std::uint64_t), buffer, length);
    default:
        return PCAN_ERROR_ILLPARAMTYPE;
    }
}

__attribute__((visibility("default"))) TPCANStatus CAN_SetValue(TPCANHandle channel, TPCANParameter parameter,
                                                                void* buffer, std::uint32_t length) {
    // The settable parameters are 32-bit numbers, so four bytes are needed and those beyond them
    // are ignored.
    if (!buffer || length < sizeof(std::uint32_t))
        return PCAN_ERROR_ILLPARAMVAL;
    std::uint32_t value = 0;
    std::memcpy(&value, buffer, sizeof(value));
    // Held to the end, because c points into the map and the changes are made in place. The port's
    // own mutex is taken inside this one; AdapterPort does not take them in the other order.
    std::lock_guard lock(channelsMutex);
    Channel* c = hardware(channel);
    if (!c)
        return PCAN_ERROR_ILLHW;
    switch (parameter) {
    case PCAN_DEVICE_ID:
        c->deviceId = value;
        break;
    case PCAN_LISTEN_ONLY: // before the initialisation it applies from the initialisation on
        if (!isOnOff(value))
            return PCAN_ERROR_ILLPARAMVAL;
        c->listenOnly = value;
        break;
    case PCAN_CHANNEL_IDENTIFYING:
        if (!isOnOff(value))
            return PCAN_ERROR_ILLPARAMVAL;
        c->identifying = value;
        break;
    case PCAN_RECEIVE_EVENT: // always on
        return c->port ? PCAN_ERROR_ILLOPERATION : PCAN_ERROR_INITIALIZE;
    case PCAN_BUSOFF_AUTORESET:
    case PCAN_ALLOW_RTR_FRAMES:
    case PCAN_ALLOW_ERROR_FRAMES: // the simulated bus has no wire faults: no error frames arrive
        // Whether the channel is open is tested before the value, so a closed channel gives
        // PCAN_ERROR_INITIALIZE even for a bad value.
        if (!c->port)
            return PCAN_ERROR_INITIALIZE;
        if (!isOnOff(value))
            return PCAN_ERROR_ILLPARAMVAL;
        if (parameter == PCAN_BUSOFF_AUTORESET)
            c->busOffAutoReset = value;
        else if (parameter == PCAN_ALLOW_ERROR_FRAMES)
            c->allowErrorFrames = value;
        else {
            c->allowRemoteFrames = value;
            c->port->setRemoteFramesAllowed(value == PCAN_PARAMETER_ON);
        }
        break;
    case PCAN_MESSAGE_FILTER:
        if (!c->port)
            return PCAN_ERROR_INITIALIZE;
        // Only fully open or closed can be set here; a range comes from CAN_FilterMessages.
        if (value == PCAN_FILTER_OPEN)
            c->port->openFilter();
        else if (value == PCAN_FILTER_CLOSE)
            c->port->closeFilter();
        else
            return PCAN_ERROR_ILLPARAMVAL;
        break;
    default:
        return PCAN_ERROR_ILLPARAMTYPE;
    }
    // Reached only when the value was applied, so refused calls leave no note. channelsMutex is
    // still held, so noting a call must not lead back into a function that locks it.
    noteCall("CAN_SetValue " + hexText(channel) + " " + std::to_string(parameter) + " " +
             std::to_string(value));
    return PCAN_ERROR_OK;
}

// Texts are English in every language.
__attribute__((visibility("default"))) TPCANStatus CAN_GetErrorText(TPCANStatus status, std::uint16_t,
                                                                    char* buffer) {
    if (!buffer)
        return PCAN_ERROR_ILLPARAMVAL;
    const char* text = statusText(status);
    // The caller's buffer must hold 256 bytes, as its length is not passed; snprintf writes no
    // more than that, terminator included. An unknown code still fills the buffer with a text,
    // while the returned status reports the failure.
    std::snprintf(buffer, 256, "%s", text ? text : "Undefined error code");
    return text ? PCAN_ERROR_OK : PCAN_ERROR_ILLPARAMVAL;
}

} // extern "C"
