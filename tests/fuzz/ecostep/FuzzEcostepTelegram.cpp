// Feeds arbitrary bytes to the telegram reader after a request built from the first nine bytes.
// The reader must keep its window inside ten bytes, pass over no more bytes than it was fed, and
// report an answer only for a telegram with a good check byte that names the request's node,
// index and subindex.
#include "Drovan/ecostep/EcostepTelegram.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9)
        return 0;
    const ecostep::TTelegram request = ecostep::buildTelegram(data[0], data + 1);
    ecostep::TTelegramReader reader(request);
    int fed = 0;
    int echoes = 0;
    for (std::size_t i = 9; i < size; ++i) {
        const ecostep::EFeed result = reader.eFeed(data[i]);
        ++fed;
        if (reader.iCount() < 0 || reader.iCount() > ecostep::kTelegramSize || reader.iDiscarded() > fed)
            std::abort();
        if (result == ecostep::EFeed::Echo && ++echoes > 1)
            std::abort();
        if (result == ecostep::EFeed::Answer) {
            const ecostep::TTelegram& answer = reader.window();
            if (ecostep::ucCheckSum(answer.data()) != answer[9] || answer[0] != request[0] ||
                !std::equal(answer.begin() + 2, answer.begin() + 5, request.begin() + 2) || answer == request)
                std::abort();
            break;
        }
    }
    return 0;
}
