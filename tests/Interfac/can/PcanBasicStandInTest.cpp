// The stand-in PCAN-Basic library, loaded by file name, where a client's use of the published
// interface has edges: CAN FD records, channel modes, parameters of closed channels.
#include "Interfac/CAN/Peak/PCAN-Basic/PcanBasicApi.h"
#include "platform/Loader.h"
#include "sim/pcan/SimBus.h"

#include <gtest/gtest.h>

#include <string>
#include <time.h>

using namespace pcanbasic;

namespace {

// Loads the library by file name before every test and keeps its entry points as plain function
// pointers, so the tests call it as a client would. The simulated bus is one process-wide
// instance, so it is reset both before and after a test to keep open channels and queued frames
// out of the next one.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        pcansim::Bus::instance().reset();
        ASSERT_TRUE(library.open("PCANBasic.dll")) << library.lastErrorText();
        initialize = library.function<CAN_Initialize_t>("CAN_Initialize");
        initializeFd = library.function<CAN_InitializeFD_t>("CAN_InitializeFD");
        uninitialize = library.function<CAN_Uninitialize_t>("CAN_Uninitialize");
        read = library.function<CAN_Read_t>("CAN_Read");
        readFd = library.function<CAN_ReadFD_t>("CAN_ReadFD");
        writeFd = library.function<CAN_WriteFD_t>("CAN_WriteFD");
        getValue = library.function<CAN_GetValue_t>("CAN_GetValue");
        setValue = library.function<CAN_SetValue_t>("CAN_SetValue");
        ASSERT_TRUE(initialize && initializeFd && uninitialize && read && readFd && writeFd && getValue &&
                    setValue);
    }
    void TearDown() override {
        // PCAN_NONEBUS closes all channels at once, so a test need not track which ones it opened.
        uninitialize(PCAN_NONEBUS);
        pcansim::Bus::instance().reset();
    }
    // The entry point takes a non-const char*, hence the local string. The timing gives 80 MHz /
    // (1 * (1 + 129 + 30)) = 500 kbit/s for the nominal phase and 80 MHz / (1 * (1 + 9 + 6)) = 5
    // Mbit/s for the data phase; the test of the two modes reads both rates back.
    TPCANStatus openFd(TPCANHandle h) {
        std::string timing = "f_clock=80000000, nom_brp=1,nom_tseg1=129,nom_tseg2=30,nom_sjw=1,"
                             "data_brp=1,data_tseg1=9,data_tseg2=6,data_sjw=1";
        return initializeFd(h, timing.data());
    }
    // Passes a length of four bytes; parameters of another width, such as the 64-bit bus speeds,
    // go through getValue directly with their own size.
    TPCANStatus get32(TPCANHandle h, TPCANParameter p, std::uint32_t& value) {
        return getValue(h, p, &value, sizeof(value));
    }
    TPCANStatus set32(TPCANHandle h, TPCANParameter p, std::uint32_t value) {
        return setValue(h, p, &value, sizeof(value));
    }

    plat::Library library;
    CAN_Initialize_t initialize = nullptr;
    CAN_InitializeFD_t initializeFd = nullptr;
    CAN_Uninitialize_t uninitialize = nullptr;
    CAN_Read_t read = nullptr;
    CAN_ReadFD_t readFd = nullptr;
    CAN_WriteFD_t writeFd = nullptr;
    CAN_GetValue_t getValue = nullptr;
    CAN_SetValue_t setValue = nullptr;
};

TEST_F(StandIn, FdRecordsAreCheckedAndArriveWholeWithBootTimeStamps) {
    ASSERT_EQ(openFd(0x51), PCAN_ERROR_OK);
    ASSERT_EQ(openFd(0x52), PCAN_ERROR_OK);
    struct Bad {
        const char* what;
        TPCANMessageType type;
        std::uint8_t dlc;
        std::uint32_t id;
    };
    // Each record breaks the named rule and is otherwise valid, so an accepted one points at that
    // rule. For example 0x800 is one above 0x7FF and comes without PCAN_MESSAGE_EXTENDED, which
    // leaves it 11 bits.
    const Bad bad[] = {
        {"length code above 15", PCAN_MESSAGE_FD, 16, 0x100},
        {"remote FD frame", PCAN_MESSAGE_FD | PCAN_MESSAGE_RTR, 8, 0x100},
        {"bit rate switch without FD", PCAN_MESSAGE_BRS, 8, 0x100},
        {"classic frame of more than 8 bytes", PCAN_MESSAGE_STANDARD, 9, 0x100},
        {"standard identifier above 0x7FF", PCAN_MESSAGE_FD, 8, 0x800},
        {"unknown kind flag", PCAN_MESSAGE_FD | PCAN_MESSAGE_ERRFRAME, 8, 0x100},
    };
    for (const auto& b : bad) {
        TPCANMsgFD record{b.id, b.type, b.dlc, {}};
        EXPECT_EQ(writeFd(0x51, &record), PCAN_ERROR_ILLPARAMVAL) << b.what;
    }
    // The identifier needs 29 bits, and length code 15 means 64 bytes in CAN FD. The payload runs
    // from 1 to 64 with no zero in it, so bytes lost on the way would differ from the zeroed
    // receive record.
    TPCANMsgFD sent{0x18DAF110, PCAN_MESSAGE_FD | PCAN_MESSAGE_BRS | PCAN_MESSAGE_EXTENDED, 15, {}};
    for (int i = 0; i < 64; ++i)
        sent.DATA[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(writeFd(0x51, &sent), PCAN_ERROR_OK);
    TPCANMsgFD received{};
    TPCANTimestampFD stamp = 0;
    ASSERT_EQ(readFd(0x52, &received, &stamp), PCAN_ERROR_OK);
    EXPECT_EQ(received.ID, sent.ID);
    EXPECT_EQ(received.MSGTYPE, sent.MSGTYPE);
    EXPECT_EQ(received.DLC, 15);
    EXPECT_EQ(std::string(received.DATA, received.DATA + 64), std::string(sent.DATA, sent.DATA + 64));
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // FD time stamps count microseconds, so the monotonic clock is brought to the same unit: 12 s
    // and 345678000 ns become 12345678. A stamp ahead of this value would make the unsigned
    // difference below wrap to a huge number.
    const auto nowMicros = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000u;
    EXPECT_LE(stamp, nowMicros);
    EXPECT_LT(nowMicros - stamp, 5000000u);
    EXPECT_EQ(readFd(0x52, &received, &stamp), PCAN_ERROR_QRCVEMPTY);
}

TEST_F(StandIn, EachModeHasItsOwnEntryPointsAndFdNeedsFdHardware) {
    ASSERT_EQ(openFd(0x53), PCAN_ERROR_OK);
    ASSERT_EQ(initialize(0x54, 0x001C, 0, 0, 0), PCAN_ERROR_OK);
    TPCANMsg classic{};
    TPCANTimestamp stamp{};
    // Channel 0x53 was opened for FD and 0x54 as classic, so each is now addressed through an
    // entry point of the other mode.
    EXPECT_EQ(read(0x53, &classic, &stamp), PCAN_ERROR_ILLOPERATION);
    TPCANMsgFD fd{0x100, PCAN_MESSAGE_FD, 8, {}};
    EXPECT_EQ(writeFd(0x54, &fd), PCAN_ERROR_ILLOPERATION);
    EXPECT_EQ(openFd(0x41), PCAN_ERROR_ILLOPERATION); // a classic PCI channel
    EXPECT_EQ(openFd(0x53), PCAN_ERROR_INITIALIZE);

    // Two 32-bit halves provide the eight bytes the parameter needs, while the first call admits
    // to only four of them. The low half comes first in memory, so nominal[0] holds the whole rate
    // of 500000.
    std::uint32_t nominal[2] = {};
    EXPECT_EQ(getValue(0x53, PCAN_BUSSPEED_NOMINAL, nominal, 4), PCAN_ERROR_ILLPARAMVAL); // 64 bits
    EXPECT_EQ(getValue(0x53, PCAN_BUSSPEED_NOMINAL, nominal, 8), PCAN_ERROR_OK);
    EXPECT_EQ(nominal[0], 500000u);
    std::uint64_t data = 0;
    EXPECT_EQ(getValue(0x53, PCAN_BUSSPEED_DATA, &data, 8), PCAN_ERROR_OK);
    EXPECT_EQ(data, 5000000u);
    std::uint64_t classicRate = 0;
    EXPECT_EQ(getValue(0x54, PCAN_BUSSPEED_NOMINAL, &classicRate, 8), PCAN_ERROR_OK);
    EXPECT_EQ(classicRate, 500000u);
}

TEST_F(StandIn, FdBitRateTextsThatAreRefused) {
    // Variations on the text in openFd: the later entries lack data_sjw, give the clock under both
    // names, raise data_tseg1 from 9 to 33, add an unknown key or put a unit into a number.
    const char* refused[] = {
        "",
        "f_clock=80000000",
        "f_clock=80000000,nom_brp=1,nom_tseg1=129,nom_tseg2=30,nom_sjw=1,data_brp=1,data_tseg1=9,data_tseg2="
        "6",
        "f_clock=80000000,f_clock_mhz=80,nom_brp=1,nom_tseg1=129,nom_tseg2=30,nom_sjw=1,data_brp=1,"
        "data_tseg1=9,data_tseg2=6,data_sjw=1",
        "f_clock=80000000,nom_brp=1,nom_tseg1=129,nom_tseg2=30,nom_sjw=1,data_brp=1,data_tseg1=33,"
        "data_tseg2=6,data_sjw=1",
        "f_clock=80000000,nom_brp=1,nom_tseg1=129,nom_tseg2=30,nom_sjw=1,data_brp=1,data_tseg1=9,"
        "data_tseg2=6,data_sjw=1,colour=blue",
        "f_clock=80MHz,nom_brp=1,nom_tseg1=129,nom_tseg2=30,nom_sjw=1,data_brp=1,data_tseg1=9,"
        "data_tseg2=6,data_sjw=1",
    };
    for (const char* text : refused) {
        std::string copy = text;
        EXPECT_EQ(initializeFd(0x55, copy.data()), PCAN_ERROR_ILLPARAMVAL) << text;
    }
    EXPECT_EQ(initializeFd(0x55, nullptr), PCAN_ERROR_ILLPARAMVAL);
}

TEST_F(StandIn, HardwareParametersAnswerOnClosedChannels) {
    std::uint32_t value = 0;
    // The identifier is stored while the channel is closed and is read again after initialize
    // below, which shows that opening a channel does not clear it.
    EXPECT_EQ(set32(0x56, PCAN_DEVICE_ID, 0xCAFE), PCAN_ERROR_OK);
    EXPECT_EQ(get32(0x56, PCAN_DEVICE_ID, value), PCAN_ERROR_OK);
    EXPECT_EQ(value, 0xCAFEu);
    EXPECT_EQ(get32(0x56, PCAN_CHANNEL_FEATURES, value), PCAN_ERROR_OK);
    EXPECT_EQ(value, FEATURE_FD_CAPABLE);
    EXPECT_EQ(get32(0x46, PCAN_CHANNEL_FEATURES, value), PCAN_ERROR_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(set32(0x56, PCAN_CHANNEL_IDENTIFYING, PCAN_PARAMETER_ON), PCAN_ERROR_OK);
    // Identifying can be switched on but not read back, so the parameter is refused by type and
    // not by value.
    EXPECT_EQ(get32(0x56, PCAN_CHANNEL_IDENTIFYING, value), PCAN_ERROR_ILLPARAMTYPE);
    EXPECT_EQ(set32(0x56, PCAN_LISTEN_ONLY, 2), PCAN_ERROR_ILLPARAMVAL);
    // Error frames belong to an open channel: the same call succeeds further down, once 0x56 is
    // initialised.
    EXPECT_EQ(set32(0x56, PCAN_ALLOW_ERROR_FRAMES, PCAN_PARAMETER_ON), PCAN_ERROR_INITIALIZE);
    EXPECT_EQ(get32(0x59, PCAN_DEVICE_ID, value), PCAN_ERROR_ILLHW);
    // A channel without hardware still answers the question about its condition, so a client can
    // probe for it without running into an error status.
    EXPECT_EQ(get32(0x59, PCAN_CHANNEL_CONDITION, value), PCAN_ERROR_OK);
    EXPECT_EQ(value, PCAN_CHANNEL_UNAVAILABLE);

    ASSERT_EQ(initialize(0x56, 0x011C, 0, 0, 0), PCAN_ERROR_OK);
    EXPECT_EQ(get32(0x56, PCAN_DEVICE_ID, value), PCAN_ERROR_OK);
    EXPECT_EQ(value, 0xCAFEu);
    EXPECT_EQ(set32(0x56, PCAN_RECEIVE_EVENT, 1), PCAN_ERROR_ILLOPERATION); // always on
    EXPECT_EQ(set32(0x56, PCAN_ALLOW_ERROR_FRAMES, PCAN_PARAMETER_ON), PCAN_ERROR_OK);
    // The bit rate code is a 16-bit value, so get32 with its four bytes is not used here.
    std::uint16_t code = 0;
    EXPECT_EQ(getValue(0x56, PCAN_BITRATE_INFO, &code, sizeof(code)), PCAN_ERROR_OK);
    EXPECT_EQ(code, 0x011C);
    EXPECT_EQ(initialize(0x57, 0x0000, 0, 0, 0), PCAN_ERROR_ILLPARAMVAL);
}

} // namespace
