#include "Drovan/isc/Iscnet.h"

#include "Drovan/core/Mechanic.h"
#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/IscReplyReader.h"
#include "services/CfgKeyReader.h"
#include "services/lxguard.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUnit = "Iscnet";
constexpr int kMutexTimeoutMs = 1000;
constexpr int kResult201 = 201;

} // namespace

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

int TIscNetDriver::NetUse() {
    const signed char group = static_cast<signed char>(GroupAddress);
    return NetAddress >= 0 && NetAddress <= 9 && group >= 'A' && group <= 'Z' ? 1 : 0;
}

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
            return static_cast<int>(GetErrorString(kResult201));
        }
        result = SendCommand(out, nullptr, expected, mode);
    }
    return result;
}

int TIscNetDriver::NetClose() {
    LX_GUARDED({ return iNetCommand("NC", "", modeDirect); });
}

int TIscNetDriver::NetStart() {
    LX_GUARDED({
        NetClose();
        char command[] = "NS";
        char check[] = "";
        const int result = SendCommand(command, nullptr, check, modeDirect);
        return result == kResult201 ? 0 : result;
    });
}

int TIscNetDriver::AutoNetAddress() {
    LX_GUARDED({
        NetClose();
        const int result = iNetCommand("NI1A", "NI", modeDirect);
        if (result != 0)
            return result;
        return NetStart();
    });
}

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

int TIscNetDriver::SendCommand(char* out, char* in, char* check, int Mode) {
    LX_GUARDED({
        ulError = 0;
        TMutexLocker lock(Mutex, kMutexTimeoutMs);
        if (!in)
            in = InCommand;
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
        const auto readReply = [&](int n) {
            try {
                return static_cast<unsigned long>(ReadCommand(in, n));
            } catch (unsigned long) {
                throw lx::trace(kUnit, __LINE__, "(NetUse() && Mode == modeNET): %d", addressed ? 1 : 0);
            }
        };
        if (addressed) {
            log.vWrite(4, "\tEcho vom Netzwerk lesen");
            ulError = readReply(sentLength);
            if (ulError != 0)
                return static_cast<int>(ulError);
            log.vWrite(4, "\t-> ok (%d Zeichen, String: '%s')", sentLength, in);
        }
        if (check[0] == '\0') {
            log.vWrite(4, "\tOhne Rückantwort, nur Test Fehlermeldung");
            ulError = readReply(0);
            log.vWrite(4, "\t-> Fehlercode: %lu", ulError);
            return static_cast<int>(ulError);
        }
        log.vWrite(4, "\tRückantwort");
        ulError = readReply(-1);
        if (ulError != 0)
            return static_cast<int>(ulError);
        log.vWrite(4, "\t-> ok (String: '%s')", in);
        if (addressed)
            isc::vDropAddressPart(in);
        if (in != InCommand)
            std::snprintf(InCommand, isc::kLineSize, "%s", in);
        std::snprintf(OutCommand, isc::kLineSize, "%s", out);
        if (check[0] == '!')
            return static_cast<int>(ulError);
        if (std::strncmp(in, check, std::strlen(check)) != 0)
            ulError = static_cast<unsigned long>(GetErrorCode(in));
        return static_cast<int>(ulError);
    });
}

// A time-out stays an error however often it occurs.
unsigned long TIscNetDriver::GetErrorString(unsigned long code) {
    char text[isc::kLineSize];
    switch (code) {
    case 0:
        std::snprintf(text, sizeof text, "Kein Fehler");
        break;
    case 1:
        std::snprintf(text, sizeof text, "Prüfsumme falsch");
        break;
    case 2:
        std::snprintf(text, sizeof text, "Unbekanntes Kommando");
        break;
    case 3:
        std::snprintf(text, sizeof text, "Parameter out of Range");
        break;
    case 4:
        std::snprintf(text, sizeof text, "von den gewählten Achsen lief mindestens eine");
        break;
    case 5:
        std::snprintf(text, sizeof text, "ISC-timeout, 100ms");
        break;
    case 6:
        std::snprintf(text, sizeof text, "Übertragungsfehler");
        break;
    case 7:
        std::snprintf(text, sizeof text, "ISC - Pufferüberlauf");
        break;
    case 8:
        std::snprintf(text, sizeof text, "illegaler Datensatz");
        break;
    case 9:
        std::snprintf(text, sizeof text, "Startbedingung nicht erfüllt oder Abbruch");
        break;
    case 10:
        std::snprintf(text, sizeof text, "Achse A lief noch, kein Start");
        break;
    case 11:
        std::snprintf(
            text, sizeof text,
            "Startbedingung für Achse A nicht erfüllt\n(Endlage, Endstufe oder keine ISC-Freigabe)");
        break;
    case 12:
        std::snprintf(text, sizeof text, "Referenz der Achse A wurde nicht im vorgegebenen Weg gefunden");
        break;
    case 13:
        std::snprintf(text, sizeof text, "Absolute Positionierung der Achse A ohne 'Referenz OK' angewiesen");
        break;
    case 20:
        std::snprintf(text, sizeof text, "Achse B lief noch, kein Start");
        break;
    case 21:
        std::snprintf(
            text, sizeof text,
            "Startbedingung für Achse B nicht erfüllt\n(Endlage, Endstufe oder keine ISC-Freigabe)");
        break;
    case 22:
        std::snprintf(text, sizeof text, "Referenz der Achse B wurde nicht im vorgegebenen Weg gefunden");
        break;
    case 23:
        std::snprintf(text, sizeof text, "Absolute Positionierung der Achse B ohne 'Referenz OK' angewiesen");
        break;
    case 100:
        std::snprintf(text, sizeof text, "Fehler in der Netzwerkzuweisung");
        break;
    case 200:
        std::snprintf(text, sizeof text, "Vexa-timeout, %dms", isc::kReplyTimeoutMs);
        break;
    case 201:
        std::snprintf(text, sizeof text, "Kommunikation durch Fertigmeldung\ngestört");
        break;
    default:
        std::snprintf(text, sizeof text, "unbekannter Fehler: %d", static_cast<int>(code));
        break;
    }
    return ulReportError(code, text, kUnit, __LINE__);
}
