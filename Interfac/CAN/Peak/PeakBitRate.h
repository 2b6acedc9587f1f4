#pragma once
// Bit rates of the PEAK adapter libraries: kbit/s to the 16-bit bit-timing code (BTR0/BTR1).

namespace peak {

// The code of a bit rate, -1 for a rate the adapters do not offer.
int iBitRateCode(int baudKBit);

} // namespace peak
