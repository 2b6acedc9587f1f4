/*
 * Looks up a kbit/s rate in a fixed table by exact match, so 250 gives 0x011C and an unlisted 800
 * gives -1.
 */
#include "Interfac/CAN/Peak/PeakBitRate.h"

namespace peak {
namespace {

struct BitRate {
    int kbit;
    int code;
};

constexpr BitRate kBitRates[] = {
    {5, 0x7F7F},   {10, 0x672F},  {20, 0x532F},  {50, 0x472F},   {100, 0x432F},
    {125, 0x031C}, {250, 0x011C}, {500, 0x001C}, {1000, 0x0014},
};

} // namespace

int iBitRateCode(int baudKBit) {
    for (const auto& rate : kBitRates)
        if (rate.kbit == baudKBit)
            return rate.code;
    return -1;
}

} // namespace peak
