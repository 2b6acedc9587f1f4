/*
 * Turns commands into frames and reply lines into numbers, working on the caller's buffers and
 * keeping no state between calls. Outgoing text goes through iBuildFrame, which appends the check
 * character and the line end. Incoming text first loses its check character, in bReplyNumberText
 * or ulErrorReplyNumber, and is then read by the strict scanners or by the lenient
 * ulLeadingNumber. The scanners write their results on success alone, so a caller's value survives
 * a failed scan.
 */
#include "Drovan/isc/IscLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace isc {
namespace {

constexpr unsigned long kMaxNumber = 999999;

const char* skipBlanks(const char* p) {
    while (*p == ' ')
        ++p;
    return p;
}

// One number over [begin, end): blanks, sign, digits, blanks and nothing else.
bool bScanRange(const char* begin, const char* end, long& value) {
    char text[kLineSize];
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (length >= sizeof text)
        return false;
    std::memcpy(text, begin, length);
    text[length] = '\0';
    const char* start = skipBlanks(text);
    // strtol would skip tabs and line breaks by itself; this test admits nothing but blanks before
    // the number and also refuses an empty range.
    if (*start != '+' && *start != '-' && (*start < '0' || *start > '9'))
        return false;
    errno = 0;
    char* stop = nullptr;
    const long parsed = std::strtol(start, &stop, 10);
    if (errno == ERANGE || stop == start || (stop == start + 1 && (*start == '+' || *start == '-')))
        return false;
    if (*skipBlanks(stop) != '\0')
        return false;
    value = parsed;
    return true;
}

} // namespace

char cCheckSum(const char* text, std::size_t length) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(text[i]);
    // For "K" the sum is 0x4B and the character 'k' (0x6B); for "1" it is '1' again, so a check
    // character can look like part of the number.
    return static_cast<char>((sum & 0x7F) | 0x20);
}

char cCheckSum(const char* text) {
    return cCheckSum(text, std::strlen(text));
}

int iBuildFrame(char* frame, const char* prefix, const char* text) {
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t textLength = std::strlen(text);
    frame[0] = '\0';
    // The 2 stands for check character and line end, and >= keeps a byte for the terminator: 253
    // characters of text still fit, 254 do not.
    if (prefixLength + textLength + 2 >= static_cast<std::size_t>(kLineSize))
        return -1;
    std::memcpy(frame, prefix, prefixLength);
    std::memcpy(frame + prefixLength, text, textLength);
    std::size_t length = prefixLength + textLength;
    frame[length] = cCheckSum(frame, length);
    frame[length + 1] = kLineEnd;
    frame[length + 2] = '\0';
    return static_cast<int>(length + 2);
}

bool bReplyNumberText(const char* reply, char* out) {
    std::size_t length = strnlen(reply, kLineSize - 1);
    std::memcpy(out, reply, length);
    out[length] = '\0';
    const char* cr = static_cast<const char*>(std::memchr(out, kLineEnd, length));
    // The reply "11\r" means the number 1 with check character '1'; without this cut it would be
    // read as 11.
    if (cr && cr != out)
        out[cr - out - 1] = '\0';
    for (const char* p = out; *p; ++p)
        if (static_cast<unsigned char>(*p) > '9')
            return false;
    return true;
}

bool bScanLong(const char* text, long& value) {
    return bScanRange(text, text + std::strlen(text), value);
}

bool bScanInt(const char* text, int& value) {
    long parsed = 0;
    if (!bScanLong(text, parsed) || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool bScanLongPair(const char* text, long& first, long& second) {
    const char* comma = std::strchr(text, ',');
    if (!comma)
        return false;
    long a = 0;
    long b = 0;
    // Both halves are scanned before either result is written. A second comma, as in "1,2,3",
    // fails the second half.
    if (!bScanRange(text, comma, a) || !bScanRange(comma + 1, comma + 1 + std::strlen(comma + 1), b))
        return false;
    first = a;
    second = b;
    return true;
}

unsigned long ulLeadingNumber(const char* text) {
    unsigned long number = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + static_cast<unsigned long>(*p - '0');
        // Stopping here keeps the next multiplication by ten from overflowing on a long run of
        // digits.
        if (number > kMaxNumber)
            return kMaxNumber;
    }
    return number;
}

unsigned long ulErrorReplyNumber(const char* reply) {
    if (reply[0] == '\0')
        return 0;
    char digits[kLineSize];
    std::size_t length = strnlen(reply + 1, kLineSize - 2);
    std::memcpy(digits, reply + 1, length);
    digits[length] = '\0';
    // The check-sum character before the carriage return may itself be a digit.
    if (char* cr = std::strchr(digits, kLineEnd); cr && cr != digits)
        cr[-1] = '\0';
    return ulLeadingNumber(digits);
}

void vDropAddressPart(char* reply) {
    const std::size_t length = strnlen(reply, kLineSize - 1);
    if (length >= 2)
        std::memmove(reply, reply + 2, length - 1);
    else
        reply[0] = '\0';
    reply[length >= 2 ? length - 2 : 0] = '\0';
}

bool bAnswersAnother(const char* reply, const char* command, const char* check) {
    if (reply[0] == '\0' || reply[0] == '?' || check[0] == '\0')
        return false;
    if (reply[0] == 'Y')
        return check[0] == '!' || std::strncmp(reply, check, std::strlen(check)) != 0;
    char numbers[kLineSize];
    if (!bReplyNumberText(reply, numbers) || !std::strpbrk(numbers, "0123456789"))
        return false;
    if (check[0] != '!')
        return true;
    const bool pair = std::strchr(numbers, ',') != nullptr;
    // A comma tells the two queries apart: "100,200" cannot answer "!", and "3" cannot answer
    // "!F".
    return (std::strcmp(command, "!") == 0 && pair) || (std::strcmp(command, "!F") == 0 && !pair);
}

} // namespace isc
