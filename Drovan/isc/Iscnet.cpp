/*
 * Runs the stepper driver's command exchanges on the shared line, either directly or with a
 * network address in front of each command. InitInstance reads the address and group, and Init
 * relies on them, so it must come second; with a valid pair it assigns the address and starts the
 * network before the base class initialises. SendCommand holds the mutex from writing the frame
 * until its reply is checked. iNetCommand sits on top of it and repeats an exchange that a
 * completion message disturbed.
 */
#include "Drovan/isc/Iscnet.h"
#include "Drovan/isc/IscErrorText.h"

#include "Drovan/core/Mechanic.h"
#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/IscReplyReader.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUnit = "Iscnet";

// Error codes of the controller and of the driver with their texts; the time-out text names
// the reply time-out.
static_assert(isc::kReplyTimeoutMs == 1000);
// GetErrorString takes its texts from here; this file itself raises codes 6, 100 and 201.
constexpr isc::TErrorText kNetDriverErrors[] = {
    {0, "Kein Fehler"},
    {1, "Prüfsumme falsch"},
    {2, "Unbekanntes Kommando"},
    {3, "Parameter out of Range"},
    {4, "von den gewählten Achsen lief mindestens eine"},
    {5, "ISC-timeout, 100ms"},
    {6, "Übertragungsfehler"},
    {7, "ISC - Pufferüberlauf"},
    {8, "illegaler Datensatz"},
    {9, "Startbedingung nicht erfüllt oder Abbruch"},
    {10, "Achse A lief noch, kein Start"},
    {11, "Startbedingung für Achse A nicht erfüllt\n(Endlage, Endstufe oder keine ISC-Freigabe)"},
    {12, "Referenz der Achse A wurde nicht im vorgegebenen Weg gefunden"},
    {13, "Absolute Positionierung der Achse A ohne 'Referenz OK' angewiesen"},
    {20, "Achse B lief noch, kein Start"},
    {21, "Startbedingung für Achse B nicht erfüllt\n(Endlage, Endstufe oder keine ISC-Freigabe)"},
    {22, "Referenz der Achse B wurde nicht im vorgegebenen Weg gefunden"},
    {23, "Absolute Positionierung der Achse B ohne 'Referenz OK' angewiesen"},
    {100, "Fehler in der Netzwerkzuweisung"},
    {200, "Vexa-timeout, 1000ms"},
    {201, "Kommunikation durch Fertigmeldung\ngestört"},
};

} // namespace

// The defaults -1 and 0xFF are outside the ranges NetUse accepts, so without both settings the
// driver works unaddressed. Only the first character of GROUPADDRESS counts: "BX" gives group 'B',
// and an empty value gives '\0', which also turns addressing off.
void TIscNetDriver::InitInstance(char* cfgFile, int motorId) {
    LX_GUARDED({
        log.vWrite(1, "TIscNetDriver::InitInstance(ConfigFileName: '%s', _iMotorId: %d)", cfgFile, motorId);
        TRFFctnCallDepthObserver depth(log);
        TIscStepDriver::InitInstance(cfgFile, motorId);
        const auto keys = lx::CfgKeyReader::motorDriver(cfgFile, motorId);
        NetAddress = -1;
        keys.integer("NETADDRESS", NetAddress);
        GroupAddress = static_cast<char>(0xFF);
        std::string group;
        if (keys.text("GROUPADDRESS", group))
            GroupAddress = group.empty() ? '\0' : group[0];
        log.vWrite(1, "TIscNetDriver::InitInstance() Ende");
    });
}

// The lock ends with its block, before AutoNetAddress, whose exchanges each take the mutex
// themselves.
void TIscNetDriver::Init() {
    LX_GUARDED({
        log.vWrite(1, "TIscNetDriver::Init()");
        {
            // Discarding pending output must not cut a frame another driver is sending.
            TMutexLocker lock(Mutex, kMutexTimeoutMs);
            FLUSH_COMM();
        }
        if (NetUse())
            AutoNetAddress();
        TIscStepDriver::Init();
        log.vWrite(1, "TIscNetDriver::Init() Ende ");
    });
}

// Address 3 with group 'B' gives 1; address 3 with the default group gives 0, because 0xFF becomes
// -1 as a signed char.
int TIscNetDriver::NetUse() {
    const signed char group = static_cast<signed char>(GroupAddress);
    return NetAddress >= 0 && NetAddress <= 9 && group >= 'A' && group <= 'Z' ? 1 : 0;
}

// Copies both texts because SendCommand takes writable buffers. The first send counts as try 1, so
// the command goes out at most kMaxNetTries times; any result other than 201 is returned at once.
int TIscNetDriver::iNetCommand(const char* command, const char* check, int mode) {
    char out[isc::kLineSize];
    char expected[isc::kLineSize];
    std::snprintf(out, sizeof out, "%s", command);
    std::snprintf(expected, sizeof expected, "%s", check);
    int result = SendCommand(out, nullptr, expected, mode);
    for (int tries = 1; result == kResult201; ++tries) {
        if (tries >= kMaxNetTries) {
            log.vWrite(1, "TIscNetDriver%d::'%s' disturbed by completion messages %d times", iMotorId,
                       command, tries);
            // SendCommand's own TExchange has already ended, so the command is registered again
            // for the error text to name it.
            TExchange exchange(*this, out, InCommand.data());
            return static_cast<int>(GetErrorString(kResult201));
        }
        result = SendCommand(out, nullptr, expected, mode);
    }
    return result;
}

int TIscNetDriver::NetClose() {
    LX_GUARDED({ return iNetCommand("NC", "", modeDirect); });
}

// The reply to NS is optional, so a completion message arriving in its place counts as success and
// the command is not repeated.
int TIscNetDriver::NetStart() {
    LX_GUARDED({
        NetClose();
        char command[] = "NS";
        char check[] = "";
        const int result = SendCommand(command, nullptr, check, modeDirect);
        return result == kResult201 ? 0 : result;
    });
}

// NetStart runs only after a reply starting with NI; otherwise the error code is returned and the
// network stays closed.
int TIscNetDriver::AutoNetAddress() {
    LX_GUARDED({
        NetClose();
        const int result = iNetCommand("NI1A", "NI", modeDirect);
        if (result != 0)
            return result;
        return NetStart();
    });
}

// Address 3 and group 'B' send "NN3B". Both fields change only once the controller has confirmed
// with YNN, so a failure keeps the old pair, which modeNET commands still use.
int TIscNetDriver::SetNetAddress(int addr, char group, int mode) {
    LX_GUARDED({
        if (addr < 0 || addr > 9 || group < 'A' || group > 'Z')
            return static_cast<int>(GetErrorString(100));
        NetClose();
        char command[isc::kLineSize];
        std::snprintf(command, sizeof command, "NN%d%c", addr, group);
        const int result = iNetCommand(command, "YNN", mode);
        if (result != 0)
            return result;
        NetAddress = addr;
        GroupAddress = group;
        return NetStart();
    });
}

// With address 3, a modeNET command is framed behind the prefix "$3"; other modes get an empty
// prefix. A null in selects InCommand, and the buffer also takes the input discarded before
// writing, so earlier contents are lost.
int TIscNetDriver::SendCommand(char* out, char* in, char* check, int Mode) {
    LX_GUARDED({
        ulError = 0;
        TMutexLocker lock(Mutex, kMutexTimeoutMs);
        if (!in)
            in = InCommand.data();
        in[0] = '\0';
        TExchange exchange(*this, out, in);
        const bool addressed = NetUse() && Mode == modeNET;
        char prefix[8] = "";
        if (addressed)
            std::snprintf(prefix, sizeof prefix, "$%d", NetAddress);
        char frame[isc::kLineSize];
        const int sentLength = isc::iBuildFrame(frame, prefix, out);
        const bool written = bWriteFrame(frame, sentLength, in);
        log.vWrite(3, "TIscNetDriver%d::SendCommand(Length: %d, Command: '%s')", iMotorId, sentLength, frame);
        if (!written) {
            ulError = GetErrorString(6);
            return static_cast<int>(ulError);
        }
        if (addressed) {
            // On the network the sent frame comes back first. It must be taken off the line at its
            // full length, or it would be read as the controller's reply.
            log.vWrite(4, "\tEcho vom Netzwerk lesen");
            try {
                ulError = static_cast<unsigned long>(ReadCommand(in, sentLength));
            } catch (unsigned long) {
                throw lx::trace(kUnit, __LINE__, "(NetUse() && Mode == modeNET): %d", 1);
            }
            // A 201 from the echo leaves here too, before any reply is read, and makes iNetCommand
            // send the command again.
            if (ulError != 0)
                return static_cast<int>(ulError);
            log.vWrite(4, "\t-> ok (%d Zeichen, String: '%s')", sentLength, in);
        }
        return iReplyTo(out, in, check, addressed, true);
    });
}

// A time-out stays an error however often it occurs.
unsigned long TIscNetDriver::GetErrorString(unsigned long code) {
    // With the ShowMessage flag set this throws, for example 0x9000006 for code 6; otherwise
    // callers get the code back and must return it themselves.
    return ulReportError(code, isc::sErrorText(kNetDriverErrors, code).c_str(), kUnit, __LINE__);
}
