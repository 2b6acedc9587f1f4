#pragma once
// Output of the station program: readings (one time stamp, one position per axis) as an aligned
// table or as CSV, plain tables, and the progress line on a terminal.
#include "tools/station/StationCommandLine.h"

#include <cstdio>
#include <string>
#include <vector>

namespace station {

struct AxisColumn {
    std::string name;
    std::string unit;
};

// Local time of a day number (days since 1899-12-30) as ISO 8601 with milliseconds and the
// offset from UTC, for example "2025-03-04T10:11:12.345+01:00".
std::string isoTimestamp(double days);
std::string csvField(const std::string& text);
// Fixed-point text of a position; "" (CSV) or "-" (table) for a position that is not a number.
std::string positionText(double value, Format format);

// Writes readings; the header goes out before the first row.
class ReadingWriter {
public:
    ReadingWriter(std::FILE* out, Format format, std::vector<AxisColumn> axes);
    void row(double days, const std::vector<double>& positions);

private:
    void header();

    std::FILE* out_;
    Format format_;
    std::vector<AxisColumn> axes_;
    std::vector<size_t> widths_;
    bool headerDone_ = false;
};

// A table of texts: aligned columns, or CSV.
void writeTable(std::FILE* out, Format format, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// One line on a terminal, rewritten in place; does nothing without a terminal.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const std::string& text);
    void clear();
    bool active() const { return terminal_ != nullptr; }

private:
    std::FILE* terminal_;
    bool shown_ = false;
};

} // namespace station
