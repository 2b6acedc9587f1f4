// Feeds arbitrary reply texts (terminated, at most 255 characters, as the reply buffer holds
// them) to the number scanning of the ISC driver: one number, two numbers, one int, and the
// error codes of replies. None may crash or read beyond the text.
#include "Drovan/isc/IscLine.h"
#include "Drovan/isc/Iscnet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TIscNetDriver driver;
    const std::size_t length = size < isc::kLineSize - 1 ? size : isc::kLineSize - 1;
    // An allocation of exactly the text, so a read beyond it is caught.
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), data, length);
    text[length] = '\0';
    long a = 0;
    long b = 0;
    int i = 0;
    const int one = driver.StringScan(text.get(), &a);
    const int two = driver.StringScan(text.get(), &a, &b);
    const int small = driver.StringScan(text.get(), &i);
    if ((one | two | small) & ~1)
        std::abort();
    if (driver.GetErrorCode(text.get()) < 1)
        std::abort();
    isc::ulErrorReplyNumber(text.get());
    char copy[isc::kLineSize];
    isc::bReplyNumberText(text.get(), copy);
    if (std::strlen(copy) > length)
        std::abort();
    isc::vDropAddressPart(text.get());
    return 0;
}
