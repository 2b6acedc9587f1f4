/*
 * Builds command lines, checks and reads the number in a reply, and turns codes into texts. The
 * functions keep no state, and the scanner tests the form strictly before converting, so a damaged
 * reply yields false instead of a partial number.
 */
#include "Drovan/pase/PaseLine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pase {

void vFormatCommand(char* out, char letter) {
    std::snprintf(out, kLineSize, "%c;", letter);
}

void vFormatCommand(char* out, char letter, long value) {
    // The sign is always written: 'd' with 1234 gives "d+1234;" and with 0 "d+0;".
    std::snprintf(out, kLineSize, "%c%+ld;", letter, value);
}

// The letter is not checked: "E+8;" gives 8 just as "d+8;" does, so the caller must compare it. On
// false, value is unchanged.
bool bScanReplyValue(const char* reply, long& value) {
    if (!reply)
        return false;
    const std::size_t length = std::strlen(reply);
    if (length < 3 || reply[length - 1] != kReplyEnd)
        return false;
    std::size_t first = 1;
    if (reply[1] == '+' || reply[1] == '-')
        ++first;
    // Catches "d+;", which passes the length test but has only a sign.
    if (first >= length - 1)
        return false; // no digit
    for (std::size_t i = first; i < length - 1; ++i)
        if (reply[i] < '0' || reply[i] > '9')
            return false;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(reply + 1, &end, 10);
    if (errno == ERANGE || end != reply + length - 1)
        return false;
    value = number;
    return true;
}

std::string sErrorText(unsigned long code, unsigned long spsVersionDate) {
    switch (code) {
    case 0:
        return "No Error";
    case 1:
        return "Unknown command";
    case 2:
    case 4:
    case 5:
    case 20:
        return "Communication error";
    case 3:
    case 200:
        return "Communication timeout";
    case 6:
        return "Homing position of axis B not found";
    case 7:
        return "Homing position of axis A not found";
    case 8:
        return "Parameter out of the limits";
    case 9:
        return "Axis B busy";
    case 10:
        return "Axis A busy";
    case 11:
        return "Limit switch activated or  Endlagenschalter erreicht oder voltage drop";
    case 12:
        return "Motor controller is in manual mode. Please switch to PC controlled mode.";
    case 13:
        // The same code has two meanings by program date: 20080126 still gets the lifting cylinder
        // text, 20080127 the safety text.
        return spsVersionDate >= kSpsNewReferenceDate
                   ? "Security protection has been activated. Please press thesecurity acknowledge push "
                     "button at the control cabinet."
                   : "Hubzylinder nicht oben (keine Drehbewegung möglich)";
    case 14:
        return "Drehachse nicht referenziert (Hubzylinder kann nicht nach unten bewegt werden)";
    case 15:
        return "Drehachse nicht in Position 0 (Hubzylinder kann nicht nach unten bewegt werden)";
    case 16:
        return "Sicherheitskontakt offen (keine Achsbewegung möglich.)";
    case 100:
        return "Error getting parameter";
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "Unknown error code: %d", static_cast<int>(code));
        return text;
    }
    }
}

} // namespace pase
