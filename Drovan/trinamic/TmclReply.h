#pragma once
// The module's answer to one TMCL instruction: the meaning of the OS command status and the
// result held by the reply bytes, and the microstep resolution codes of parameter 27.
#include <string>

namespace tmcl {

enum class StatusMeaning {
    Done,             // completed without a reply: the result is 0
    DoneWithReply,    // completed, the result is in the reply
    Refused,          // completed with an error, no reply
    RefusedWithReply, // completed with an error, the reply holds the module's error
    Busy,             // still executing: read the status again
    Unknown,          // a value CiA 301 does not define
};

StatusMeaning statusMeaning(unsigned long status);

// The result in the first four reply bytes (least significant first, signed); false when the
// reply is shorter than four bytes.
bool replyValue(const std::string& reply, long& value);

// The reply bytes of an SDO answer to an upload request (its eight data bytes): the bytes of an
// expedited answer, zero bytes kept. segmented is set when the answer starts a segmented upload
// instead; any other answer gives no bytes.
std::string expeditedReplyBytes(const unsigned char* answer, bool& segmented);

// Code of parameter 27 for a resolution in microsteps per full step (2048 -> 0 ... 1 -> 11);
// -1 for a resolution that is not a power of two from 1 to 2048.
int microstepCode(long resolution);
// Resolution of a code: 2 to the power (11 - code); -1 for a code outside 0 to 11.
long microstepResolution(long code);

} // namespace tmcl
