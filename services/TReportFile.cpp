/*
 * Formats log lines and appends them to a file that is opened by the first line written. Both
 * vWrite overloads filter and pass their arguments to writeLine, which builds the whole line
 * before it takes the mutex and then writes it in one piece. vSetName and vLogActivate(false) only
 * close the file; the next line written opens it again under the current name.
 */
#include "services/TReportFile.h"

#include "services/LxTime.h"
#include "services/OutputFile.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

std::string logFolder() {
    const char* env = std::getenv("LX_LOG_DIR");
    return env && *env ? env : "log";
}

std::string timeStamp() {
    const double days = TExactDateTime::CurrentDateTime();
    const double seconds = plat::daysToUnixSeconds(days);
    const auto whole = static_cast<std::time_t>(std::floor(seconds));
    // The fraction is cut, not rounded: 12.3456 seconds give 345, so the milliseconds do not carry
    // into the second.
    const int millis = static_cast<int>((seconds - std::floor(seconds)) * 1000.0);
    std::tm local{};
    localtime_r(&whole, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

} // namespace

TReportFile::~TReportFile() {
    if (file_)
        std::fclose(file_);
}

void TReportFile::vSetName(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    name_ = name;
}

// Takes no lock itself, because writeLine calls it with the mutex held.
std::string TReportFile::sGetFileName() const {
    if (name_.find('/') != std::string::npos)
        return name_;
    return logFolder() + "/" + name_ + ".log";
}

void TReportFile::vLogActivate(bool active) {
    std::lock_guard lock(mutex_);
    active_ = active;
    if (!active && file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void TReportFile::vSetLogLevel(unsigned char level) {
    level_ = level;
}

void TReportFile::vIncFctnCallDepth() {
    ++depth_;
}

void TReportFile::vDecFctnCallDepth() {
    // Held at 0 because writeLine turns the depth into a length; a negative one would become a
    // huge size_t.
    if (depth_ > 0)
        --depth_;
}

void TReportFile::vWrite(unsigned char level, const char* fmt, ...) {
    if (!active_ || level > level_ || !fmt)
        return;
    va_list args;
    va_start(args, fmt);
    writeLine(fmt, args);
    va_end(args);
}

void TReportFile::vWrite(const char* fmt, ...) {
    if (!active_ || !fmt)
        return;
    va_list args;
    va_start(args, fmt);
    writeLine(fmt, args);
    va_end(args);
}

void TReportFile::writeLine(const char* fmt, va_list args) {
    char buffer[2048];
    // Longer texts are cut to 2047 characters, the last byte being the terminator.
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (repairLineBreaks_) {
        // CR LF counts as one break, so "a\r\nb" becomes "a | b"; a lone CR or LF gives one as
        // well.
        std::string repaired;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' || text[i] == '\n') {
                repaired += " | ";
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
            } else {
                repaired += text[i];
            }
        }
        text = std::move(repaired);
    }
    const std::string line =
        timeStamp() + " " + std::string(static_cast<size_t>(depth_) * 2, ' ') + text + "\n";

    std::lock_guard lock(mutex_);
    if (!file_) {
        // Logs may name the station's lines and settings: readable by the owner's group only, and
        // never written through a link that another user planted.
        const std::string path = sGetFileName();
        // The result is not checked: if the folder is missing, the open below fails, this line is
        // dropped, and the next write tries again.
        lx::makeFolders(std::filesystem::path(path).parent_path().string(), 0750);
        file_ = lx::openOutputFile(path, true, 0640);
        if (!file_)
            return;
    }
    std::fputs(line.c_str(), file_);
    if (flush_)
        std::fflush(file_);
}
