// The simulated drive's segmented download, frame by frame: what it answers and what it stores.
#include "sim/ecostep/EcostepDrive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using ecostepsim::Drive;
using ecostepsim::SdoFrame;

std::string hex(const SdoFrame& frame) {
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char byte[4];
    for (std::size_t i = 0; i < frame.size(); ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", frame[i]);
        text += byte;
    }
    return text;
}

// Each request with the answer it gets.
struct Exchange {
    // Bytes left out of an initialiser are zero, so short requests in the table are still full
    // frames.
    SdoFrame request;
    const char* answer;
};

// In a segment's first byte, bit 4 is the toggle, bits 3 to 1 count the unused bytes and bit 0
// marks the last segment. 0x07 thus carries 7 - 3 = 4 bytes and ends the transfer: 2c 01 00 00 is
// 0x12c, or 300. 0x1D carries one last byte with the toggle set; 0x0D repeats toggle 0 and is
// aborted. Values and abort codes go low byte first, so 10 00 07 06 reads 0x06070010.
TEST(EcostepSimDrive, SegmentedDownloadsAreStoredOrAborted) {
    const struct {
        const char* name;
        std::vector<Exchange> exchanges;
        std::uint32_t stored; // 0x6067/0 afterwards
    } cases[] = {
        {"one segment, size indicated",
         {{{0x21, 0x67, 0x60, 0, 4, 0, 0, 0}, "60 67 60 00 00 00 00 00"},
          {{0x07, 0x2c, 0x01, 0, 0}, "20 00 00 00 00 00 00 00"}},
         300},
        {"two segments, toggled, no size",
         {{{0x20, 0x67, 0x60, 0}, "60 67 60 00 00 00 00 00"},
          {{0x08, 0x11, 0x22, 0x33}, "20 00 00 00 00 00 00 00"},
          {{0x1D, 0x44}, "30 00 00 00 00 00 00 00"}},
         0x44332211},
        {"toggle not alternated",
         {{{0x21, 0x67, 0x60, 0, 4, 0, 0, 0}, "60 67 60 00 00 00 00 00"},
          {{0x08, 0x11, 0x22, 0x33}, "20 00 00 00 00 00 00 00"},
          {{0x0D, 0x44}, "80 67 60 00 00 00 03 05"}},
         7},
        {"announced size not the object's",
         {{{0x21, 0x67, 0x60, 0, 2, 0, 0, 0}, "80 67 60 00 10 00 07 06"}},
         7},
        {"more bytes than the object holds",
         {{{0x20, 0x67, 0x60, 0}, "60 67 60 00 00 00 00 00"},
          {{0x01, 1, 2, 3, 4, 5, 6, 7}, "80 67 60 00 10 00 07 06"}},
         7},
        {"fewer bytes than announced",
         {{{0x21, 0x67, 0x60, 0, 4, 0, 0, 0}, "60 67 60 00 00 00 00 00"},
          {{0x0B, 1, 2, 3}, "80 67 60 00 10 00 07 06"}},
         7},
        {"a segment without a transfer", {{{0x07, 0x2c, 0x01, 0, 0}, "80 00 00 00 01 00 04 05"}}, 7},
        {"the client's abort closes the transfer",
         {{{0x21, 0x67, 0x60, 0, 4, 0, 0, 0}, "60 67 60 00 00 00 00 00"},
          {{0x80, 0x67, 0x60, 0, 0, 0, 4, 5}, nullptr},
          {{0x07, 0x2c, 0x01, 0, 0}, "80 00 00 00 01 00 04 05"}},
         7},
        {"an expedited request closes the transfer",
         {{{0x21, 0x67, 0x60, 0, 4, 0, 0, 0}, "60 67 60 00 00 00 00 00"},
          {{0x40, 0x41, 0x60, 0}, "4b 41 60 00 50 04 00 00"},
          {{0x07, 0x2c, 0x01, 0, 0}, "80 00 00 00 01 00 04 05"}},
         7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new drive for each case, with 7 in object 0x6067. A case that ends with 7 has
        // therefore stored nothing, not even part of a value.
        Drive drive({.positionWindow = 7});
        for (const Exchange& e : c.exchanges) {
            // Client aborts are handed to the drive as well, because they have to close the open
            // transfer; only the returned frame is left unchecked.
            const SdoFrame answer = drive.answer(e.request);
            if (e.answer)
                EXPECT_EQ(hex(answer), e.answer) << hex(e.request);
            else
                EXPECT_TRUE(Drive::isClientAbort(e.request)) << "an abort gets no answer";
        }
        EXPECT_EQ(drive.object(0x6067, 0), c.stored);
    }
}

// Both requests are refused at the opening frame, before a segment is sent: 0x6041 exists but
// cannot be written (0x06010002), 0x5fff does not exist (0x06020000).
TEST(EcostepSimDrive, ASegmentedDownloadIsRefusedByAReadOnlyObject) {
    Drive drive;
    EXPECT_EQ(hex(drive.answer({0x21, 0x41, 0x60, 0, 2, 0, 0, 0})), "80 41 60 00 02 00 01 06");
    EXPECT_EQ(hex(drive.answer({0x21, 0xff, 0x5f, 0, 4, 0, 0, 0})), "80 ff 5f 00 00 00 02 06");
}

} // namespace
