#pragma once
// The Pase command line format: one letter, an optional signed value and ';'. Replies carry the
// command's letter and, for queries, the value in the same form ("d+1234;"); a controller that
// rejects a command answers with another letter and its error number ("E+8;").
#include <string>

namespace pase {

constexpr int kLineSize = 256;
constexpr char kReplyEnd = ';';

// The command text "%c;" or "%c%+ld;" into out (kLineSize bytes).
void vFormatCommand(char* out, char letter);
void vFormatCommand(char* out, char letter, long value);

// The value of a reply: a letter, an optional sign, at least one digit and the closing ';', with
// nothing else; the value fits a long. False for anything else (letters among the digits, no ';',
// fewer than three bytes, a number out of range).
bool bScanReplyValue(const char* reply, long& value);

// The text of a driver or controller code; code 13 depends on the controller program's date.
std::string sErrorText(unsigned long code, unsigned long spsVersionDate);

// Controller programs from this date (yyyymmdd) on report the reference found without the old
// reference-run bit, and code 13 is the safety stop.
constexpr unsigned long kSpsNewReferenceDate = 20080127;

} // namespace pase
