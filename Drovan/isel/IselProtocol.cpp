/*
 * Builds the command texts for the Isel controller and decodes its replies, without touching the
 * port or keeping state. Outgoing motions become one line of value and speed pairs for the axes in
 * use; the driver adds the terminator. Incoming replies yield a status character or three
 * hexadecimal positions, and sErrorText turns a status into the message shown to the user.
 */
#include "Drovan/isel/IselProtocol.h"

#include <cstdint>
#include <cstdio>

namespace isel {
namespace {

struct TErrorText {
    unsigned long code;
    const char* text;
};

// Controller errors are keyed by the character received, so '2' stands for 50 and not for the
// number 2. The named codes stand beside them in one list, and the first match wins, so a new code
// must not equal an existing one.
constexpr TErrorText kErrorTexts[] = {
    {kWriteFailed, "Schnittstellenfehler"},
    {kReplyIncomplete, "TimeOut im Empfang"},
    {kNoReply, "TimeOut in Reaktionszeit der Steuerung"},
    {kControllerBusy, "Steuerung belegt"},
    {kNotLoggedOn, "Steuerung nicht angemeldet"},
    {'1', "Fehler in übergebenener Zahl"},
    {'2', "Endlagenschalter erreicht"},
    {'3', "Unzulässige Achsangabe"},
    {'4', "Keine Achse definiert"},
    {'5', "Syntax-Fehler"},
    {'6', "Speicherende"},
    {'7', "Unzulässige Parameterzahl"},
    {'8', "Zu speichernder Befehl inkorrekt"},
    {'=', "CR Fehler"},
    {'A', "Impulsfehler"},
    {'C', "CR erwartet"},
    {'D', "Unzulässige Geschwindigkeit"},
    {'E', "Schleifenfehler"},
    {'F', "Benutzerstop"},
    {kReceptionFault, "Empfangsstörung"},
    {kBadPositionReply, "Positionsantwort unlesbar"},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Takes both the 0 that ulStatusOfReply returns and the raw characters '0' and 'B'; the two
// functions must agree on this set.
bool bIsNoError(unsigned long code) {
    return code == 0 || code == '0' || code == 'B';
}

std::string sErrorText(unsigned long code) {
    if (bIsNoError(code))
        return "Kein Fehler";
    for (const auto& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    char text[64];
    std::snprintf(text, sizeof text, "unbekannter Fehler: %lu", code);
    return text;
}

// An empty reply also yields 0, so a caller that needs to notice silence must check the length
// itself. The cast keeps bytes above 127 from turning into huge values.
unsigned long ulStatusOfReply(std::string_view reply) {
    if (reply.empty() || reply[0] == '0' || reply[0] == 'B')
        return 0;
    return static_cast<unsigned char>(reply[0]);
}

// Reads two's complement of any width up to eight digits; value is written only on success.
bool bHexToLong(std::string_view text, long& value) {
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t bits = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return false;
        bits = (bits << 4) | static_cast<uint32_t>(digit);
    }
    // A set top bit in a shorter text is extended to 32 bits: "FFFFFE" gets 0xFF000000 added and
    // becomes -2, while "7FFFFF" stays 8388607. Eight digits are left out because a shift by 32 is
    // undefined; the cast below gives them their sign.
    if (text.size() < 8 && (hexDigit(text[0]) & 0x8))
        bits |= ~uint32_t{0} << (4 * text.size());
    value = static_cast<int32_t>(bits);
    return true;
}

// The layout is one status digit, then six hex digits each for x, y and z at offsets 1, 7 and 13.
// The status is stored as the digit's number, 2 for '2', unlike the character code from
// ulStatusOfReply. If any field is unreadable, positions keeps its old content.
bool bParsePositionReply(std::string_view reply, TPositions& positions) {
    if (reply.size() < static_cast<size_t>(kPositionReplyLength) || reply[0] < '0' || reply[0] > '9')
        return false;
    TPositions parsed;
    parsed.ulStatus = static_cast<unsigned long>(reply[0] - '0');
    long* fields[3] = {&parsed.lX, &parsed.lY, &parsed.lZ};
    for (int i = 0; i < 3; ++i)
        if (!bHexToLong(reply.substr(1 + 6 * static_cast<size_t>(i), 6), *fields[i]))
            return false;
    positions = parsed;
    return true;
}

int iAxisIndex(int axisBit) {
    if (axisBit == kAxisY)
        return 1;
    if (axisBit == kAxisZ)
        return 2;
    return 0;
}

// Each axis in use needs a pair, even when only one moves: the others repeat their cached position
// in an absolute motion and send 0 in a relative one. For device 1 with x and y in use, x to 100
// at speed 900 and y cached at 50, 'M' gives "@1M100,900,50,900" and 'A' gives "@1A100,900,0,900".
std::string sMotionCommand(const TMotionRequest& r) {
    std::string text = "@" + std::to_string(r.iDevice) + r.cCommand;
    const bool absolute = r.cCommand == 'M';
    auto pair = [&](int index) {
        const bool own = iAxisIndex(r.iAxis) == index;
        const long value = own ? r.lValue : (absolute ? r.lCached[index] : 0);
        text += std::to_string(value) + "," + std::to_string(r.lSpeed) + ",";
    };
    const unsigned axes[3] = {kAxisX, kAxisY, kAxisZ};
    for (int i = 0; i < 3; ++i)
        if (r.uAxesInUse & axes[i])
            pair(i);
    // With z alone in use, value 100 and speed 900, the pairs read 100,900,0,900 for a relative
    // motion and 100,900,100,900 for 'M'.
    if (r.uAxesInUse & kAxisZ) {
        // The second z pair: an own relative z motion repeats 0, everything else as the first.
        if (!absolute && iAxisIndex(r.iAxis) == 2)
            text += "0," + std::to_string(r.lSpeed) + ",";
        else
            pair(2);
    }
    if (text.back() == ',')
        text.pop_back();
    return text;
}

// The speeds array is indexed x, y, z whatever is in use: x and z with {30, 40, 50} on device 0
// give "@0d30,50". Unlike a motion, z appears once here.
std::string sReferenceSpeedCommand(int device, unsigned axesInUse, const long speeds[3]) {
    std::string text = "@" + std::to_string(device) + "d";
    const unsigned axes[3] = {kAxisX, kAxisY, kAxisZ};
    for (int i = 0; i < 3; ++i)
        if (axesInUse & axes[i])
            text += std::to_string(speeds[i]) + ",";
    if (text.back() == ',')
        text.pop_back();
    return text;
}

} // namespace isel
