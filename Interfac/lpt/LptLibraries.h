#pragma once
// Entry points of the libraries behind the LPT pins: the port-access library (inpout32.dll) and
// the two driver interfaces of the APCI-2016 digital output card (ADDIDATA.dll, PCI2016.dll).
// Records that cross the library boundary use fixed-width types.
#include <cstdint>

namespace lpt {

using CardHandle = std::uint32_t;

// inpout32.dll
using Inp32Fn = std::int16_t (*)(std::int16_t port);
using Out32Fn = void (*)(std::int16_t port, std::int16_t value);

// ADDIDATA.dll. Functions with an int result return 0 on success; byte results are 0 for failure.
constexpr std::int32_t kAddiDataDriverAlreadyOpen = -111;
constexpr std::uint32_t kAddiDataErrorTextSize = 500;
constexpr std::uint32_t kAddiDataFunctionNameSize = 50;
using AddiOpenWin32DriverFn = std::int32_t (*)(CardHandle* driver);
using AddiGetCurrentDriverHandleFn = std::int32_t (*)(CardHandle* driver);
using AddiCloseWin32DriverFn = std::uint8_t (*)(CardHandle driver);
// Returns 1 when an error is pending.
using AddiGetLastErrorFn = std::int32_t (*)(CardHandle driver, std::uint16_t* functionNumber,
                                            std::int32_t* errorCode, std::uint8_t* errorLevel);
using AddiFormatErrorMessageFn = std::uint8_t (*)(CardHandle driver, std::int32_t errorCode, char* errorText,
                                                  std::uint32_t errorTextSize, std::uint16_t functionNumber,
                                                  char* functionName, std::uint32_t functionNameSize);
using AddiSetDigitalOutputMemoryOnFn = std::uint8_t (*)(CardHandle driver);
using AddiSet1DigitalOutputFn = std::uint8_t (*)(CardHandle driver, std::uint16_t channel);

// PCI2016.dll. All int results are 0 on success.
using Pci2016GetNumberOfBoardsFn = std::int32_t (*)(std::uint8_t* count);
using Pci2016OpenBoardViaIndexFn = std::int32_t (*)(std::uint8_t index, CardHandle* board);
using Pci2016CloseBoardFn = std::int32_t (*)(CardHandle board);
using Pci2016GetLastErrorFn = const char* (*)(CardHandle board);
using Pci2016SetDigitalOutputMemoryOnFn = std::int32_t (*)(CardHandle board);
using Pci2016Set1DigitalOutputFn = std::int32_t (*)(CardHandle board, std::uint8_t channel);

} // namespace lpt
