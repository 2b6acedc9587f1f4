/*
 * Keeps failures in one process-wide record behind a mutex: error() replaces it, trace() appends a
 * location as the code travels up, and the getters hand out copies, so nothing returned refers to
 * shared state. The caller's text is formatted before the lock is taken. deleteError() clears the
 * error but leaves the version number, which shares the record and its mutex.
 */
#include "services/lxexception.h"

#include "platform/MessageHook.h"
#include "services/TLanguage.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace lx {
namespace {

struct Registry {
    std::mutex mutex;
    bool registered = false;
    unsigned long code = 0;
    std::string message;
    std::vector<ErrorLocation> locations;
    unsigned long version = 0;
};

// Built on first use, so an error registered while another unit is still initialising finds a
// constructed mutex and record.
Registry& registry() {
    static Registry instance;
    return instance;
}

// Measures first, then prints. One pass uses up a va_list, so the measuring pass runs on a copy. A
// null fmt, an empty result and a formatting error all give an empty string.
std::string vformat(const char* fmt, va_list args) {
    if (!fmt)
        return {};
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (size <= 0)
        return {};
    std::string text(static_cast<size_t>(size), '\0');
    // The extra byte lets the terminating null land on the string's own terminator; without it the
    // last character would be cut off.
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    return text;
}

} // namespace

unsigned long error(unsigned long code, const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = vformat(fmt, args);
    va_end(args);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.registered = true;
    r.code = code;
    r.message = std::move(message);
    // The chain restarts with the place of the failure.
    r.locations.assign(1, ErrorLocation{file ? file : "", line, {}});
    return code;
}

unsigned long trace(const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.locations.push_back(ErrorLocation{file ? file : "", line, std::move(text)});
    return r.code;
}

unsigned long getErrorCode() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.registered ? r.code : 0;
}

bool hasError() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.registered;
}

std::string errorMessage() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.message;
}

std::vector<ErrorLocation> errorLocations() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.locations;
}

std::string errorReport() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.registered)
        return {};
    char codeText[32];
    std::snprintf(codeText, sizeof codeText, "0x%08lx", r.code);
    // Code 0x5100000 with the message "No file" gives "No file (0x05100000)", without a message
    // "Error 0x05100000".
    std::string report =
        r.message.empty() ? std::string("Error ") + codeText : r.message + " (" + codeText + ")";
    for (const auto& location : r.locations) {
        report += "\n  at " + location.file + "(" + std::to_string(location.line) + ")";
        if (!location.text.empty())
            report += ": " + location.text;
    }
    return report;
}

void ErrorMessageBox() {
    // errorReport() releases the mutex before it returns, so other threads can register errors
    // while the message is on show.
    const std::string report = errorReport();
    if (report.empty())
        return;
    static const TLanguage::TLanguageString caption("Fehler", "Error");
    plat::showMessage(caption(), report, plat::MessageButtons::Ok);
}

void deleteError() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.registered = false;
    r.code = 0;
    r.message.clear();
    r.locations.clear();
}

void vSetVersion(unsigned long version) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.version = version;
}

unsigned long ulGetVersion() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.version;
}

} // namespace lx
