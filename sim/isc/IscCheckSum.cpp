/*
 * Builds and verifies the check-sum character of a line, with one sum function serving both
 * directions.
 */
#include "sim/isc/IscCheckSum.h"

namespace iscsim {

char checkSumCharacter(std::string_view text) {
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    // "YK" sums to 0xA4, which masks to 0x24, the character '$'.
    return static_cast<char>((sum & 0x7F) | 0x20);
}

std::string iscFrame(std::string_view text) {
    std::string frame(text);
    frame += checkSumCharacter(text);
    frame += kIscLineEnd;
    return frame;
}

bool checkSumMatches(std::string_view body) {
    if (body.empty())
        return false;
    return checkSumCharacter(body.substr(0, body.size() - 1)) == body.back();
}

} // namespace iscsim
