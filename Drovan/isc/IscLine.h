#pragma once
// The ISC line format: check-sum character, frames, and the numbers of a reply line. Every line
// is the text, one check-sum character and a carriage return, in buffers of 256 characters.
#include <cstddef>

namespace isc {

constexpr int kLineSize = 256;
constexpr char kLineEnd = '\r';

// Sum of the bytes modulo 128 with bit 0x20 set, so the character is always printable.
char cCheckSum(const char* text, std::size_t length);
char cCheckSum(const char* text);

// Writes prefix, text, check-sum character and carriage return into frame (kLineSize bytes,
// terminated) and returns the frame's length; -1 when it does not fit, frame is empty then.
int iBuildFrame(char* frame, const char* prefix, const char* text);

// The text of a reply for number scanning, copied into out (kLineSize bytes): a carriage
// return that is not the first character cuts off the check-sum character before it. False
// when any character is above '9' (letters, "?").
bool bReplyNumberText(const char* reply, char* out);

// Exactly one decimal number with optional sign and surrounding blanks that fits the type.
bool bScanLong(const char* text, long& value);
bool bScanInt(const char* text, int& value);
// Two such numbers separated by a comma.
bool bScanLongPair(const char* text, long& first, long& second);

// The decimal number that starts at text, up to the first other character; 0 when there is
// none. Values beyond the controller's error numbers are clamped to 999999.
unsigned long ulLeadingNumber(const char* text);

// The error number of an error reply ("?" and the number, check sum and carriage return): the
// digits after the "?" within the text without its check-sum character.
unsigned long ulErrorReplyNumber(const char* reply);

// True when a reply is recognisably the answer to another command than command, whose expected
// reply prefix is check: a query (check "!") answered with an acknowledgement ("Y...") or with the
// numbers of the other query (the status "!" has one, the positions "!F" two), or a command
// answered with numbers or with an acknowledgement that lacks its prefix. An error reply ("?") and
// any other text may answer the command.
bool bAnswersAnother(const char* reply, const char* command, const char* check);

// The reply of an addressed command without its address part (the first two characters).
void vDropAddressPart(char* reply);

} // namespace isc
