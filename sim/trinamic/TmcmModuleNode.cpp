/*
 * Answers the SDO requests of one simulated motor module and carries out the commands written to
 * it. onFrame filters the frames, brings the axis up to the current time, and passes the request
 * to the SDO server; when that closes a command transfer, execute decodes the bytes, run acts on
 * the axis, and the outcome goes back into the dictionary as status and reply. The axis moves only
 * when a call reads the clock, so methods that look at it call advanceClock first, with the mutex
 * held. A static initializer registers the factory that builds such a node from its text settings.
 */
#include "sim/trinamic/TmcmModuleNode.h"

#include "Drovan/trinamic/TmclProtocol.h"
#include "Interfac/CAN/CANOpenSDOProtocol.h"
#include "sim/pcan/BusDescription.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

namespace tmcmsim {
namespace {

constexpr std::uint32_t kAbortGeneral = 0x08000000; // general error
constexpr int kTmclInvalidCommand = 2;
constexpr int kTmclNotAvailable = 6;
constexpr int kMaxReplyLength = 64;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes 1 to 3 of the request are its index and subindex; they are echoed so the client can match
// the abort to its transfer. The code follows low byte first: 0x08000000 goes out as 00 00 00 08.
pcansim::Frame abortFrame(int nodeId, const pcansim::Frame& request, std::uint32_t code) {
    pcansim::Frame f;
    f.id = static_cast<std::uint32_t>(0x580 + nodeId);
    f.len = 8;
    f.data[0] = sdo::kAbort;
    std::copy_n(&request.data[1], 3, &f.data[1]);
    for (int i = 0; i < 4; ++i)
        f.data[4 + i] = static_cast<std::uint8_t>(code >> (8 * i));
    return f;
}

// Base 0 takes the radix from the prefix, so "0x10" is 16 and "010" is 8. Text left over after the
// number is refused, and the exceptions of stol for empty or too large text become false. After
// "12x" the result is false although value already holds 12.
bool parseLong(const std::string& text, long& value) {
    try {
        size_t used = 0;
        value = std::stol(text, &used, 0);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// "<kind>[:<count>]" of the misbehave setting.
bool parseMisbehaviour(const std::string& text, TmcmMisbehaviour& m, std::string& error) {
    // Without a colon find returns npos, and substr(0, npos) is then the whole text.
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    // -1 stands for "no count given" and lets each kind choose its own default. It cannot come
    // from the text, because a negative count is refused.
    long count = -1;
    if (colon != std::string::npos && (!parseLong(text.substr(colon + 1), count) || count < 0)) {
        error = "misbehave count '" + text.substr(colon + 1) + "' is not a number from 0";
        return false;
    }
    // The limits keep each kind true to its name: "short:9" becomes 3 bytes, below the 4 of a
    // result, and "segmented:2" becomes 5, above them. The kinds "error" and "stall" ignore a
    // count.
    if (kind == "abort")
        m.abortRequests = count < 0 ? 1 : static_cast<int>(count);
    else if (kind == "error")
        m.errorStatus = true;
    else if (kind == "short")
        m.replyLength = count < 0 ? 2 : static_cast<int>(std::min<long>(count, 3));
    else if (kind == "segmented")
        m.replyLength = count < 0 ? 8 : static_cast<int>(std::clamp<long>(count, 5, kMaxReplyLength));
    else if (kind == "busy")
        m.busyReads = count < 0 ? 1 : static_cast<int>(count);
    else if (kind == "stall")
        m.stallReferenceSearch = true;
    else if (kind == "stopshort")
        m.stopShortSteps = count < 0 ? 100 : count;
    else if (kind == "reversepause")
        m.reversePauseMs = count < 0 ? 500 : std::min<long>(count, 3600000);
    else {
        error = "unknown misbehaviour '" + kind +
                "' (abort, error, short, segmented, busy, stall, stopshort, reversepause)";
        return false;
    }
    return true;
}

// Collects the settings in locals first and builds the node only when they have passed, so a bad
// one leaves no half-configured node. The first fault ends the loop with null and an error that
// starts with the line number of the setting.
std::shared_ptr<pcansim::Node> fromDescription(const pcansim::NodeDescription& d, std::string& error) {
    TmcmMechanics mechanics;
    TmcmMisbehaviour misbehaviour;
    std::vector<std::pair<int, long>> presets;
    long unlock = 0;
    long delayUs = 0;
    for (const auto& s : d.settings) {
        std::string fault;
        long value = 0;
        // Writes the target only on success and otherwise fills fault, which the check at the end
        // of the loop body turns into the error.
        const auto number = [&](double& out) {
            if (parseLong(s.value, value))
                out = static_cast<double>(value);
            else
                fault = s.key + " '" + s.value + "' is not a number of microsteps";
        };
        if (s.key == "left_switch") {
            number(mechanics.leftSwitch);
        } else if (s.key == "right_switch") {
            number(mechanics.rightSwitch);
        } else if (s.key == "end_margin") {
            number(mechanics.endMargin);
        } else if (s.key == "position") {
            number(mechanics.startPosition);
        } else if (s.key == "param") {
            std::istringstream in(s.value);
            std::string n, v, extra;
            long parameterNumber = 0;
            // Reading a third word must fail: "5 100" is accepted, "5 100 7" is not. The number is
            // held to 0..255 because a TMCL command carries it in a single byte.
            if (!(in >> n >> v) || (in >> extra) || !parseLong(n, parameterNumber) || !parseLong(v, value) ||
                parameterNumber < 0 || parameterNumber > 255)
                fault = "expected 'param <number 0..255> <value>'";
            else
                presets.emplace_back(static_cast<int>(parameterNumber), value);
        } else if (s.key == "unlock") {
            if (!parseLong(s.value, unlock) || unlock < 0 || unlock > 0xFFFFFFFFL)
                fault = "unlock '" + s.value + "' is not a 32-bit value";
        } else if (s.key == "delay_us") {
            if (!parseLong(s.value, delayUs) || delayUs < 0 || delayUs > 10000000)
                fault = "delay_us '" + s.value + "' is not a number of microseconds up to 10000000";
        } else if (s.key == "misbehave") {
            parseMisbehaviour(s.value, misbehaviour, fault);
        } else {
            fault = "unknown setting '" + s.key + "' of a tmcm142 node";
        }
        if (!fault.empty()) {
            error = std::to_string(s.line) + ": " + fault;
            return nullptr;
        }
    }
    // Checked after the loop because the settings may come in either order, and one that is given
    // must also fit the default of one that is not.
    if (mechanics.leftSwitch >= mechanics.rightSwitch || mechanics.endMargin < 0) {
        error = std::to_string(d.line) + ": left_switch must lie below right_switch, end_margin from 0";
        return nullptr;
    }
    auto node = std::make_shared<TmcmModuleNode>(d.id, mechanics);
    for (const auto& [n, v] : presets)
        node->presetParameter(n, v);
    node->setUnlockValue(static_cast<std::uint32_t>(unlock));
    node->setAnswerDelay(std::chrono::microseconds(delayUs));
    node->setMisbehaviour(misbehaviour);
    return node;
}

// The comma expression runs the registration during static initialization and then yields true for
// the constant.
[[maybe_unused]] const bool registered = (pcansim::registerNodeKind("tmcm142", fromDescription), true);

} // namespace

// clock_ is declared before lastSeconds_, so it is already set when the initializer calls it;
// reordering these members would call an empty function. The command, status and reply objects are
// created here so that they exist before the first instruction.
TmcmModuleNode::TmcmModuleNode(int nodeId, const TmcmMechanics& mechanics)
    : nodeId_(nodeId), sdo_(nodeId), axis_(mechanics), clock_(steadySeconds), lastSeconds_(clock_()) {
    sdo_.setObject(tmcl::kOsCommandObject, tmcl::kCommandSub,
                   std::vector<std::uint8_t>(tmcl::kCommandBytes, 0));
    sdo_.setValue(tmcl::kOsCommandObject, tmcl::kStatusSub, tmcl::kStatusDone, 1);
    sdo_.setObject(tmcl::kOsCommandObject, tmcl::kReplySub,
                   std::vector<std::uint8_t>(tmcl::kReplyValueBytes, 0));
    sdo_.setValue(tmcl::kUnlockObject, 0, 0, 4);
    sdo_.setValue(0x1000, 0, 0, 4); // device type
    const std::string name = "TMCM-142";
    sdo_.setObject(0x1008, 0, std::vector<std::uint8_t>(name.begin(), name.end()));
}

// The last time is read again from the new clock. Otherwise the distance between the zero points
// of the two clocks would count as elapsed time and move the axis.
void TmcmModuleNode::setClock(std::function<double()> seconds) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(seconds);
    lastSeconds_ = clock_();
}

// The node keeps the whole setting for onFrame and execute, while the axis gets the three
// mechanical faults. The pause changes from milliseconds to seconds, so 500 becomes 0.5.
void TmcmModuleNode::setMisbehaviour(const TmcmMisbehaviour& misbehaviour) {
    std::lock_guard lock(mutex_);
    misbehaviour_ = misbehaviour;
    axis_.setFaults({misbehaviour.stallReferenceSearch, misbehaviour.stopShortSteps,
                     static_cast<double>(misbehaviour.reversePauseMs) / 1000.0});
}

TmcmMisbehaviour TmcmModuleNode::misbehaviour() const {
    std::lock_guard lock(mutex_);
    return misbehaviour_;
}

// Copies the current behaviour and changes one field, so the other settings of the server stay.
void TmcmModuleNode::setAnswerDelay(std::chrono::microseconds delay) {
    auto b = sdo_.behaviour();
    b.answerDelay = delay;
    sdo_.setBehaviour(b);
}

void TmcmModuleNode::setMechanics(const TmcmMechanics& mechanics) {
    std::lock_guard lock(mutex_);
    axis_.setMechanics(mechanics);
}

void TmcmModuleNode::presetParameter(int number, long value) {
    std::lock_guard lock(mutex_);
    axis_.preset(number, value);
}

// The caller holds mutex_. A clock that steps back neither moves the axis nor lowers lastSeconds_,
// so no time is counted twice: readings of 5, 3 and 6 advance the axis by 1 at the last one.
void TmcmModuleNode::advanceClock() {
    const double now = clock_();
    if (now > lastSeconds_)
        axis_.advance(now - lastSeconds_);
    lastSeconds_ = std::max(now, lastSeconds_);
}

// The status of getParameter is dropped, so the caller cannot tell a refused number from a value.
long TmcmModuleNode::parameter(int number) {
    std::lock_guard lock(mutex_);
    advanceClock();
    long value = 0;
    axis_.getParameter(number, value);
    return value;
}

double TmcmModuleNode::mechanicalPosition() {
    std::lock_guard lock(mutex_);
    advanceClock();
    return axis_.mechanicalPosition();
}

bool TmcmModuleNode::isReferenced() {
    std::lock_guard lock(mutex_);
    advanceClock();
    return axis_.isReferenced();
}

std::vector<TmclInstruction> TmcmModuleNode::instructions() const {
    std::lock_guard lock(mutex_);
    return instructions_;
}

// A missing object, or one shorter than four bytes, reads as 0.
std::uint32_t TmcmModuleNode::unlockValue() const {
    const auto bytes = sdo_.object(tmcl::kUnlockObject, 0);
    if (!bytes || bytes->size() < 4)
        return 0;
    return static_cast<std::uint32_t>(tmcl::valueOf(bytes->data()));
}

void TmcmModuleNode::setUnlockValue(std::uint32_t value) {
    sdo_.setValue(tmcl::kUnlockObject, 0, value, 4);
}

void TmcmModuleNode::onFrame(const pcansim::Frame& frame, pcansim::Bus& bus) {
    if (frame.extended || frame.rtr || frame.fd || frame.id != static_cast<std::uint32_t>(0x600 + nodeId_) ||
        frame.len < 1)
        return;
    std::lock_guard lock(mutex_);
    advanceClock();
    const int command = sdo::commandSpecifier(frame.data[0]);
    const int index = frame.data[1] | (frame.data[2] << 8);
    const int subindex = frame.data[3];
    // An abort from the client passes, since CANopen gives it no answer. Other request frames each
    // use up one count, segments included, and do not reach the server.
    if (misbehaviour_.abortRequests > 0 && command != sdo::kCsAbort) {
        --misbehaviour_.abortRequests;
        bus.send(abortFrame(nodeId_, frame, kAbortGeneral), this, sdo_.behaviour().answerDelay);
        return;
    }
    if (index == tmcl::kOsCommandObject && command == sdo::kCcsInitiateDownload &&
        subindex == tmcl::kCommandSub) {
        // Emptied first: a transfer that breaks off leaves no command to run.
        sdo_.setObject(index, subindex, {});
        // Stays set over the segment frames until the server reports the transfer closed.
        commandPending_ = true;
    }
    if (index == tmcl::kOsCommandObject && command == sdo::kCcsInitiateUpload &&
        subindex == tmcl::kStatusSub) {
        // The status is worked out at the moment of reading and must be stored before the server
        // answers below. With busyReads 2, two reads give "executing" and the third gives
        // finalStatus_.
        const int status = busyLeft_ > 0 ? tmcl::kStatusExecuting : finalStatus_;
        if (busyLeft_ > 0)
            --busyLeft_;
        sdo_.setValue(index, subindex, static_cast<std::uint32_t>(status), 1);
    }
    sdo_.onFrame(frame, bus);
    // The flag is cleared before the command runs, so one write runs once. An object that is still
    // empty belongs to a transfer that broke off.
    if (commandPending_ && !sdo_.transferOpen()) {
        commandPending_ = false;
        const auto written = sdo_.object(tmcl::kOsCommandObject, tmcl::kCommandSub);
        if (written && !written->empty())
            execute(*written);
    }
}

void TmcmModuleNode::execute(const std::vector<std::uint8_t>& command) {
    busyLeft_ = misbehaviour_.busyReads;
    // A command of the wrong length sets the plain error status with an empty reply and is not
    // recorded in instructions_.
    if (command.size() != static_cast<size_t>(tmcl::kCommandBytes)) {
        finalStatus_ = tmcl::kStatusError;
        sdo_.setObject(tmcl::kOsCommandObject, tmcl::kReplySub, {});
        return;
    }
    TmclInstruction instruction;
    // The value fills the first four bytes; motor, type and instruction follow in bytes 4, 5 and
    // 6. The bytes after them are not read.
    instruction.value = tmcl::valueOf(command.data());
    instruction.motor = command[4];
    instruction.type = command[5];
    instruction.instruction = command[6];
    instructions_.push_back(instruction);

    long result = 0;
    // Only motor 0 exists; another number is refused without touching the axis, though the
    // instruction is already recorded.
    int status = instruction.motor != 0 ? TmcmAxis::kInvalidValue : run(instruction, result);
    // Applied after run, so the axis has carried out the instruction even though the client is
    // told it was refused.
    if (status == TmcmAxis::kOk && misbehaviour_.errorStatus)
        status = kTmclNotAvailable;
    const bool ok = status == TmcmAxis::kOk;
    finalStatus_ = ok ? tmcl::kStatusDoneReply : tmcl::kStatusErrorReply;
    const auto reply = static_cast<std::uint32_t>(ok ? result : status);
    // The reply is written low byte first and cut or padded to the set length: 0x12345678 gives 78
    // 56 with length 2, and 78 56 34 12 00 00 00 00 with length 8. The clamp is needed for values
    // that come through setMisbehaviour rather than from the text settings.
    std::vector<std::uint8_t> bytes(
        static_cast<size_t>(std::clamp(misbehaviour_.replyLength, 0, kMaxReplyLength)), 0);
    for (size_t i = 0; i < bytes.size() && i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(reply >> (8 * i));
    sdo_.setObject(tmcl::kOsCommandObject, tmcl::kReplySub, std::move(bytes));
}

// Returns a TMCL status and writes result only for instructions that read something; execute
// starts it at 0 for the others.
int TmcmModuleNode::run(const TmclInstruction& in, long& result) {
    long ignored = 0;
    switch (in.instruction) {
    case tmcl::kMST:
        axis_.stop();
        return TmcmAxis::kOk;
    case tmcl::kMVP:
        if (in.type == tmcl::kMvpAbsolute) {
            axis_.moveTo(in.value);
        } else if (in.type == 1) { // relative
            // A relative move starts from the actual position, not from the last target: at 1000,
            // a value of -200 gives the target 800.
            long actual = 0;
            axis_.getParameter(tmcl::kActualPosition, actual);
            axis_.moveTo(actual + in.value);
        } else {
            return TmcmAxis::kWrongType;
        }
        return TmcmAxis::kOk;
    case tmcl::kSAP:
        return axis_.setParameter(in.type, in.value);
    case tmcl::kGAP:
        return axis_.getParameter(in.type, result);
    case tmcl::kSTAP:
        // Nothing is stored; the read only finds out whether the axis knows the parameter, and its
        // status is the answer.
        return axis_.getParameter(in.type, ignored);
    case tmcl::kSGP:
        // Keyed by the type byte alone, since execute has already refused a motor other than 0.
        globals_[in.type] = in.value;
        return TmcmAxis::kOk;
    case tmcl::kGGP:
        // The count check keeps a read from creating an entry; a global never written reads 0.
        result = globals_.count(in.type) ? globals_[in.type] : 0;
        return TmcmAxis::kOk;
    case tmcl::kSTGP:
        return TmcmAxis::kOk;
    case tmcl::kRFS:
        if (in.type == tmcl::kRfsStart)
            axis_.startReferenceSearch();
        else if (in.type == tmcl::kRfsStop)
            axis_.stopReferenceSearch();
        else if (in.type == tmcl::kRfsStatus)
            result = axis_.referenceSearchStatus();
        else
            return TmcmAxis::kWrongType;
        return TmcmAxis::kOk;
    default:
        return kTmclInvalidCommand;
    }
}

} // namespace tmcmsim
