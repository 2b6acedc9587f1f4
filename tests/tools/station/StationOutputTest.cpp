/*
 * Checks the text the station program writes: time stamps, CSV fields, readings, plain tables and
 * the progress line. The writers take a FILE pointer, so written() gives them a stream in memory
 * and returns what arrived there. Time stamps depend on the process's time zone, which
 * inTimeZone() sets for the length of a test body and then puts back.
 */
#include "tools/station/StationOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

// Runs the body with the given time zone.
template <typename Body> void inTimeZone(const char* zone, Body&& body) {
    const char* previous = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer hold the old value once setenv has
    // changed the variable.
    const std::string saved = previous ? previous : "";
    setenv("TZ", zone, 1);
    // The C library takes over a changed TZ at this call; it is repeated after the old value is
    // restored.
    tzset();
    body();
    // An unset TZ and an empty one mean different zones, so the variable is removed again if it
    // was not set before.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(StationOutput, IsoTimestampsInLocalTimeWithTheirOffset) {
    inTimeZone("UTC0", [] {
        // Day 45658 is 2025-01-01 and the fraction .5 is noon. One second is 1/86400 of a day. In
        // the third case the time lies 0.1 ms before midnight, and rounding has to carry into the
        // new day instead of leaving it at 23:59:59.
        EXPECT_EQ(station::isoTimestamp(45658.5), "2025-01-01T12:00:00.000+00:00");
        EXPECT_EQ(station::isoTimestamp(45658.5 + 1.5 / 86400), "2025-01-01T12:00:01.500+00:00");
        EXPECT_EQ(station::isoTimestamp(45658.0 - 0.0001 / 86400), "2025-01-01T00:00:00.000+00:00")
            << "rounded to the millisecond";
    });
    // TZ counts westwards, so "CET-1" lies one hour east of UTC. The hour stays 12:00, because the
    // day number is already local time and the zone adds just the offset.
    inTimeZone("CET-1", [] { EXPECT_EQ(station::isoTimestamp(45658.5), "2025-01-01T12:00:00.000+01:00"); });
    inTimeZone("<-0330>3:30",
               [] { EXPECT_EQ(station::isoTimestamp(45658.25), "2025-01-01T06:00:00.000-03:30"); });
}

TEST(StationOutput, CsvFieldsAreQuotedOnlyWhenNeeded) {
    EXPECT_EQ(station::csvField("theta"), "theta");
    EXPECT_EQ(station::csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(station::csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    // NaN stands for a position that is not known: an empty field in CSV, a dash in a table.
    EXPECT_EQ(station::positionText(std::nan(""), station::Format::Csv), "");
    EXPECT_EQ(station::positionText(std::nan(""), station::Format::Table), "-");
    EXPECT_EQ(station::positionText(-1.5, station::Format::Csv), "-1.50000");
}

std::string written(const std::function<void(std::FILE*)>& write) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    write(out);
    // The buffer and its size are valid after the stream is flushed or closed, so fclose comes
    // before they are read. The buffer then belongs to the caller and has to be freed.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(StationOutput, ReadingsAsCsvAndAsTable) {
    inTimeZone("UTC0", [] {
        const std::vector<station::AxisColumn> axes = {{"theta", "deg"}, {"phi,2", "deg"}};
        const std::string csv = written([&](std::FILE* out) {
            station::ReadingWriter writer(out, station::Format::Csv, axes);
            writer.row(45658.5, {1.25, std::nan("")});
            writer.row(45658.5, {2, 3});
        });
        // The unknown phi leaves its comma at the end of the row, so the number of columns stays
        // the same. The name with a comma is quoted in the header.
        EXPECT_EQ(csv, "time,daynumber,theta,\"phi,2\"\n"
                       "2025-01-01T12:00:00.000+00:00,45658.500000000,1.25000,\n"
                       "2025-01-01T12:00:00.000+00:00,45658.500000000,2.00000,3.00000\n");

        const std::string table = written([&](std::FILE* out) {
            station::ReadingWriter writer(out, station::Format::Table, axes);
            writer.row(45658.5, {1.25, std::nan("")});
        });
        EXPECT_NE(table.find("theta [deg]"), std::string::npos);
        EXPECT_NE(table.find("2025-01-01T12:00:00.000+00:00  45658.500000000       1.25000"),
                  std::string::npos)
            << table;
    });
}

TEST(StationOutput, PlainTablesAlignTheirColumns) {
    const std::string text = written([](std::FILE* out) {
        station::writeTable(out, station::Format::Table, {"index", "name"}, {{"0", "theta"}, {"1", "phi"}});
    });
    // Columns are as wide as their widest entry plus two spaces: "index" has five letters, so "0"
    // is followed by six spaces. The last column gets no trailing spaces.
    EXPECT_EQ(text, "index  name\n0      theta\n1      phi\n");
}

TEST(StationOutput, TheProgressLineIsRewrittenInPlaceAndCleared) {
    const std::string text = written([](std::FILE* out) {
        station::ProgressLine progress(out);
        progress.show("moving: theta 1");
        progress.show("moving: theta 2");
    });
    // The carriage return goes back to the start of the line and the escape sequence erases what a
    // longer text left behind. The last pair comes from the destructor, which runs before the
    // stream is closed.
    EXPECT_EQ(text, "\rmoving: theta 1\033[K\rmoving: theta 2\033[K\r\033[K");
    // A null stream means that no progress is shown; show() has to accept it.
    station::ProgressLine none(nullptr);
    none.show("nothing");
}

} // namespace
