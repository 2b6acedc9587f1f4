#pragma once
// Process-wide error registry: one registered error with its message and the chain of
// locations it passed. Failures are registered here and the code is thrown as unsigned long.
#include <string>
#include <vector>

#if defined(__GNUC__)
#define LX_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define LX_PRINTF(fmtIndex, firstArg)
#endif

namespace lx {

constexpr unsigned long kErrGeneral = 0xe0000000;
constexpr unsigned long kErrConfig = 0x5100000;
constexpr unsigned long kErrDevice = 0x9000000;
constexpr unsigned long kErrEncoderCard = 0x9100000;
constexpr unsigned long kErrFormConfig = 0x900000;
constexpr unsigned long kErrLibraryVersion = 0x600000;
constexpr unsigned long kErrMutex = 0x100000;
constexpr unsigned long kErrOutputOnly = 0x800000;

struct ErrorLocation {
    std::string file;
    int line = 0;
    std::string text;
};

// Registers a new error (replacing any registered one) and returns its code. fmt may be null.
unsigned long error(unsigned long code, const char* file, int line, const char* fmt, ...) LX_PRINTF(4, 5);
// Adds a location with an optional text to the registered error and returns its code.
unsigned long trace(const char* file, int line, const char* fmt, ...) LX_PRINTF(3, 4);
// The registered code; 0 when none is registered (an error registered with code 0 also gives 0).
unsigned long getErrorCode();
bool hasError();
// Shows the registered error, message and locations, through the platform's message hook.
void ErrorMessageBox();
void deleteError();
void vSetVersion(unsigned long version);
unsigned long ulGetVersion();

// Read access for programs and tests.
std::string errorMessage();
std::vector<ErrorLocation> errorLocations();
// Message followed by one line per location: "  at <file>(<line>)[: <text>]".
std::string errorReport();

} // namespace lx
