/*
 * Turns axis readings into text lines, padded into columns or comma-separated, and redraws one
 * status line on a terminal. A reading enters through row(), which sends the column titles first
 * if none went out yet, then formats time and positions and flushes. The reading columns get their
 * widths when the writer is built, because rows are printed as they come and a later value can't
 * widen earlier lines. writeTable() has all its rows beforehand and measures them instead.
 */
#include "tools/station/StationOutput.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace station {
namespace {

// A stamp has 10 + 1 + 12 + 6 = 29 characters, and a five-digit day number with nine decimals has
// 15. Longer text is not cut; it pushes the rest of its line to the right.
constexpr size_t kTimeWidth = 29;
constexpr size_t kDayWidth = 15;
constexpr size_t kPositionWidth = 12;

std::string padLeft(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The ninth decimal of a day is 86.4 microseconds, so the number resolves more than the
// millisecond stamp beside it.
std::string dayText(double days) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9f", days);
    return text;
}

} // namespace

std::string isoTimestamp(double days) {
    // Rounding to whole milliseconds comes before the split, so 59.9996 s carries into the next
    // minute instead of giving a fraction of 1000.
    const long long millis = std::llround(plat::daysToUnixSeconds(days) * 1000.0);
    // Rounds down before 1970 too, which keeps the fraction within 0 to 999: -1500 ms gives -2 s
    // and 500 ms.
    const long long wholeSeconds = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
    const int fraction = static_cast<int>(millis - wholeSeconds * 1000);
    const auto when = static_cast<std::time_t>(wholeSeconds);
    std::tm local{};
    localtime_r(&when, &local);
    const long offset = local.tm_gmtoff;
    // The sign is printed apart from the digits: at -1800 s the hour part is 0 and could not carry
    // the minus.
    const long offsetMinutes = std::labs(offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction,
                  offset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string positionText(double value, Format format) {
    if (!std::isfinite(value))
        return format == Format::Csv ? "" : "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", value);
    return text;
}

ReadingWriter::ReadingWriter(std::FILE* out, Format format, std::vector<AxisColumn> axes)
    : out_(out), format_(format), axes_(std::move(axes)) {
    // The 3 stands for the blank and the two brackets of the title: "theta [deg]" needs 5 + 3 + 3
    // = 11, so the minimum of 12 applies.
    for (const auto& axis : axes_)
        widths_.push_back(std::max(kPositionWidth, axis.name.size() + axis.unit.size() + 3));
}

void ReadingWriter::header() {
    headerDone_ = true;
    std::string line;
    if (format_ == Format::Csv) {
        line = "time,daynumber";
        for (const auto& axis : axes_)
            line += "," + csvField(axis.name);
    } else {
        line = padRight("time", kTimeWidth) + "  " + padLeft("day number", kDayWidth);
        for (size_t i = 0; i < axes_.size(); ++i)
            line += "  " + padLeft(axes_[i].name + " [" + axes_[i].unit + "]", widths_[i]);
    }
    std::fprintf(out_, "%s\n", line.c_str());
}

void ReadingWriter::row(double days, const std::vector<double>& positions) {
    if (!headerDone_)
        header();
    std::string line;
    if (format_ == Format::Csv) {
        line = isoTimestamp(days) + "," + dayText(days);
        for (double p : positions)
            line += "," + positionText(p, format_);
    } else {
        line = padRight(isoTimestamp(days), kTimeWidth) + "  " + padLeft(dayText(days), kDayWidth);
        for (size_t i = 0; i < positions.size(); ++i)
            line += "  " + padLeft(positionText(positions[i], format_), i < widths_.size() ? widths_[i] : 0);
    }
    std::fprintf(out_, "%s\n", line.c_str());
    // Flushed per row, so that whoever follows the file or pipe sees a reading when it is taken.
    std::fflush(out_);
}

void writeTable(std::FILE* out, Format format, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows) {
    if (format == Format::Csv) {
        auto write = [&](const std::vector<std::string>& cells) {
            std::string line;
            for (size_t i = 0; i < cells.size(); ++i)
                line += (i ? "," : "") + csvField(cells[i]);
            std::fprintf(out, "%s\n", line.c_str());
        };
        write(headers);
        for (const auto& row : rows)
            write(row);
        return;
    }
    std::vector<size_t> widths;
    for (const auto& h : headers)
        widths.push_back(h.size());
    // Cells beyond the last header have no width and are printed without padding.
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    auto write = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i)
            line += (i ? "  " : "") + padRight(cells[i], i < widths.size() ? widths[i] : 0);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    };
    write(headers);
    for (const auto& row : rows)
        write(row);
}

void ProgressLine::show(const std::string& text) {
    if (!terminal_)
        return;
    // The carriage return goes back to the line start and the escape sequence erases what a longer
    // earlier text left. No newline follows, hence the flush.
    std::fprintf(terminal_, "\r%s\033[K", text.c_str());
    std::fflush(terminal_);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!terminal_ || !shown_)
        return;
    std::fprintf(terminal_, "\r\033[K");
    std::fflush(terminal_);
    shown_ = false;
}

} // namespace station
