#pragma once
// Log file of one owner (an axis, a driver). Inactive until activated; a line with a level is
// written when the level is at most the configured level, a line without level whenever the log
// is active. Files go to the folder named by LX_LOG_DIR (default "log" in the working folder),
// one file per owner name: "<folder>/<name>.log". Line format:
//   "YYYY-MM-DD hh:mm:ss.mmm <indentation of two blanks per call depth><text>"
#include "services/lxexception.h"

#include <cstdio>
#include <mutex>
#include <string>

class TReportFile {
public:
    TReportFile() = default;
    explicit TReportFile(std::string name) : name_(std::move(name)) {}
    ~TReportFile();
    TReportFile(const TReportFile&) = delete;
    TReportFile& operator=(const TReportFile&) = delete;

    // Owner name, for example "TMotor3"; a name with a '/' is taken as the file path itself.
    void vSetName(const std::string& name);
    std::string sGetFileName() const;

    void vLogActivate(bool active);
    void vSetLogLevel(unsigned char level);
    bool bGetLogActive() const { return active_; }
    unsigned char ucGetLogLevel() const { return level_; }
    // Line breaks inside a text are written as " | " so every entry stays on one line.
    void bRepairCRetNLineActivate(bool active) { repairLineBreaks_ = active; }
    void vFlushActivate(bool active) { flush_ = active; }

    void vWrite(unsigned char level, const char* fmt, ...) LX_PRINTF(3, 4);
    void vWrite(const char* fmt, ...) LX_PRINTF(2, 3);

    void vIncFctnCallDepth();
    void vDecFctnCallDepth();
    int iGetFctnCallDepth() const { return depth_; }

private:
    void writeLine(const char* fmt, va_list args);

    std::string name_ = "report";
    bool active_ = false;
    unsigned char level_ = 0;
    bool repairLineBreaks_ = true;
    bool flush_ = false;
    int depth_ = 0;
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};
