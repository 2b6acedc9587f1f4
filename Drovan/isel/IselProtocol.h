#pragma once
// The pure pieces of the Isel "@" protocol: the flag word, the status characters and their
// texts, the hexadecimal position reply and the motion commands.
#include <string>
#include <string_view>

namespace isel {

// Flags of a controller record.
constexpr unsigned kAxisX = 0x1, kAxisY = 0x2, kAxisZ = 0x4, kAxesInUse = 0x7;
constexpr unsigned kMotionAxes = 0xF0; // the axis motion bits and kMotionRunning
constexpr unsigned kMotionRunning = 0x80;
constexpr unsigned kReferencedAny = 0x800;
constexpr unsigned kPositionQueryPending = 0x1000;

// The driver's own codes; status characters count as their character code.
constexpr unsigned long kWriteFailed = 1;
constexpr unsigned long kReplyIncomplete = 2;
constexpr unsigned long kNoReply = 3;
constexpr unsigned long kControllerBusy = 4;
constexpr unsigned long kNotLoggedOn = 5;
constexpr unsigned long kLineDisturbed = 200;
constexpr unsigned long kReceptionFault = 201;
constexpr unsigned long kBadPositionReply = 202;

constexpr int kPositionReplyLength = 19; // status digit and three fields of six hex digits

// The text of an error code; 0, '0' and 'B' are "Kein Fehler".
std::string sErrorText(unsigned long code);
bool bIsNoError(unsigned long code);

// A status reply: 0 for an empty reply or one that starts with '0' or 'B' (both "Kein Fehler"),
// else its first character.
unsigned long ulStatusOfReply(std::string_view reply);

// Hexadecimal text as a signed 32-bit number; fewer than 8 digits with the first digit 8 to F
// are sign-extended. False for an empty text, a non-hex digit or more than 8 digits.
bool bHexToLong(std::string_view text, long& value);

struct TPositions {
    unsigned long ulStatus = 0; // the status digit
    long lX = 0, lY = 0, lZ = 0;
};

// The 19-character position reply; false when it is shorter or not digit and hex fields.
bool bParsePositionReply(std::string_view reply, TPositions& positions);

// Motion pairs for every axis in use (x, y, z, and z a second time): the own axis gets value,
// the others 0 (relative) or their cached position (absolute); all carry speed.
struct TMotionRequest {
    char cCommand = 'A'; // 'A' relative, 'M' absolute
    int iDevice = 0;
    unsigned uAxesInUse = 0; // kAxisX | kAxisY | kAxisZ
    int iAxis = kAxisX;      // the driver's axis bit
    long lValue = 0;
    long lSpeed = 0;
    long lCached[3] = {0, 0, 0};
};
std::string sMotionCommand(const TMotionRequest& request);

// "@<device>d" with the reference speed of each axis in use, comma separated.
std::string sReferenceSpeedCommand(int device, unsigned axesInUse, const long speeds[3]);

// Axis index 0, 1, 2 of an axis bit (x for anything but 2 and 4).
int iAxisIndex(int axisBit);

} // namespace isel
