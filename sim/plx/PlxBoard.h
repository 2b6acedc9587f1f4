/*
 * Declares the board as one shared object used by host threads and by its own firmware thread,
 * with a single mutex guarding the state. Host calls carry the handle from open() and leave
 * requests in mailboxes and pciToIop_; notifyFirmware() then wakes the loop, which handles a
 * pending doorbell before it sends or produces blocks. Results return through memory, mailboxes
 * and iopToPci_. Settings made through the control and firmware methods outlast a close() and are
 * put back by reset().
 */
#pragma once
// The simulated measuring board behind the stand-in bridge library: registers, eight mailboxes,
// both doorbells with a one-shot interrupt on an event descriptor, local memory with a mapped
// window, a common DMA buffer, scatter-gather and block DMA, and the firmware thread that
// answers the PCI port's block exchange. Failures and delays on request.
#include "Interfac/pci/PlxLibrary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plxsim {

constexpr std::uint32_t kLocalBytes = 0x2000000;  // DMA reaches local addresses below this
constexpr std::uint32_t kWindowBytes = 0x2000000; // the memory region mapped for the host
constexpr std::uint32_t kCommonBufferBytes = 0x10000;
constexpr std::uint32_t kRegisterBytes = 0x100;
constexpr int kMailboxes = 8;

class Board {
public:
    static Board& instance();

    // Entry points of the library.
    plx::Status open(plx::DeviceLocation* location, plx::Handle* handle);
    plx::Status close(plx::Handle handle);
    plx::Status boardReset(plx::Handle handle);
    plx::Status baseAddresses(plx::Handle handle, plx::VirtualAddresses* addresses);
    plx::Status commonBuffer(plx::Handle handle, plx::CommonBuffer* buffer);
    plx::Status registerRead(plx::Handle handle, std::uint32_t offset, std::uint32_t* value);
    plx::Status registerWrite(plx::Handle handle, std::uint32_t offset, std::uint32_t value);
    plx::Status mailboxRead(plx::Handle handle, std::uint32_t mailbox, std::uint32_t* value);
    plx::Status mailboxWrite(plx::Handle handle, std::uint32_t mailbox, std::uint32_t value);
    plx::Status doorbellRead(plx::Handle handle, std::uint32_t* value);
    plx::Status doorbellSet(plx::Handle handle, std::uint32_t value);
    plx::Status intrAttach(plx::Handle handle, std::int32_t* event);
    plx::Status intrEnable(plx::Handle handle);
    plx::Status channelOpen(bool block, plx::Handle handle, std::uint32_t channel);
    plx::Status transfer(bool block, plx::Handle handle, std::uint32_t channel,
                         const plx::DmaTransfer* transfer);
    plx::Status channelClose(bool block, plx::Handle handle, std::uint32_t channel);
    plx::Status dmaControl(plx::Handle handle, std::uint32_t channel, std::uint32_t command);

    // Failures and delays: consulted by every entry point first.
    plx::Status injected(const char* entryPoint, long long argument);
    void fail(const char* entryPoint, long long argument, int count, std::uint16_t status);
    void delay(const char* entryPoint, int milliseconds);
    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void setLogging(bool on);
    const char* calls();
    void clearCalls();

    // Control.
    void reset();
    void setPresent(bool present);
    void setBusType(int busType);
    void setCommonBufferAvailable(bool available);
    std::uint32_t registerValue(std::uint32_t offset);
    void setRegister(std::uint32_t offset, std::uint32_t value);
    std::uint32_t mailbox(std::uint32_t mailbox);
    void setMailbox(std::uint32_t mailbox, std::uint32_t value);
    void ringDoorbell(std::uint32_t value);
    void readLocal(std::uint32_t address, std::uint8_t* buffer, std::uint32_t count);
    void writeLocal(std::uint32_t address, const std::uint8_t* data, std::uint32_t count);
    bool isOpen();
    std::uint32_t pciDoorbell();
    bool interruptEnabled();

    // Firmware.
    void setEcho(bool on);
    void holdDoorbell(bool on);
    // The size is limited to 0 to 250 bytes, and a rate of zero or less turns production off. A
    // rate of 4 gives one block every 250 ms.
    void setProduction(int bytesPerBlock, double blocksPerSecond);
    // Longer data is split into blocks of at most 250 bytes, so 600 bytes are queued as 250, 250
    // and 100.
    void postBlock(const std::uint8_t* data, int count);
    void forceNextLength(std::uint32_t length);
    // Returns the total collected, not the number copied, and removes nothing. With 1000 bytes
    // held and max 100, it copies 100 and returns 1000.
    int received(std::uint8_t* buffer, int max);
    std::uint64_t blocksToHost();
    std::uint64_t blocksFromHost();
    std::uint64_t triggers();
    std::uint32_t lastTrigger();
    void postResult(std::uint32_t id, const std::uint8_t* data, std::uint32_t count, std::uint32_t announced);
    void setExecutionErrors(const std::uint32_t* words, std::uint32_t count, std::uint32_t announced);

private:
    Board();
    // A deleted destructor rules out static or local boards. Destroying a std::thread that is
    // still joinable would end the process.
    ~Board() = delete;
    // Call with mutex_ held. Testing open_ as well keeps the 0 stored by close() from passing as a
    // handle.
    bool valid(plx::Handle handle) const { return open_ && handle == handle_; }
    void raiseInterrupt();
    void copyIn(std::uint32_t address, const std::uint8_t* data, std::uint32_t count, int stride);
    void copyOut(std::uint32_t address, std::uint8_t* data, std::uint32_t count, int stride);
    void startFirmware();
    // Takes the caller's lock because it has to release it while joining; other threads may change
    // the board in that gap.
    void stopFirmware(std::unique_lock<std::mutex>& lock);
    void firmwareLoop();
    void notifyFirmware();
    void idleWait(std::unique_lock<std::mutex>& lock);
    void takeDoorbell();
    void sendNextBlock();

    struct Failure {
        long long argument;
        int count;
        std::uint16_t status;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    bool present_ = true;
    bool open_ = false;
    plx::Handle handle_ = 0;
    plx::Handle nextHandle_ = 1;
    std::uint32_t registers_[kRegisterBytes / 4] = {};
    std::uint32_t mailboxes_[kMailboxes] = {};
    std::uint32_t pciToIop_ = 0;
    std::uint32_t iopToPci_ = 0;
    bool interruptEnabled_ = false;
    int event_ = -1;
    std::uint8_t* memory_ = nullptr; // local space, then the window
    std::vector<std::uint8_t> commonBuffer_;
    bool commonBufferAvailable_ = true;
    bool sglOpen_[4] = {};
    bool blockOpen_[4] = {};

    std::multimap<std::string, Failure> failures_;
    std::map<std::string, int> delays_;
    bool logging_ = false;
    std::string calls_;
    std::string callsSnapshot_;

    // Firmware state.
    int busType_ = 2;
    bool echo_ = false;
    bool holdDoorbell_ = false;
    int produceBytes_ = 0;
    std::chrono::steady_clock::duration producePeriod_{};
    // After a stall the due time moves to at most one period behind now: with a 10 ms period and
    // 100 ms lost, it becomes 90 instead of 10, which limits the burst.
    std::chrono::steady_clock::time_point nextProduce_{};
    std::uint8_t produceCounter_ = 0;
    std::deque<std::vector<std::uint8_t>> toHost_;
    std::vector<std::uint8_t> received_;
    // False from the moment a block is written until the host acknowledges it, so an unread block
    // is not overwritten.
    bool receiveAreaFree_ = true;
    // Zero means the real length is announced; any other value replaces it for one block and then
    // returns to zero.
    std::uint32_t forcedLength_ = 0;
    std::uint64_t blocksToHost_ = 0;
    std::uint64_t blocksFromHost_ = 0;
    std::uint64_t triggers_ = 0;
    std::uint32_t lastTrigger_ = 0;
    bool resultPosted_ = false;
    // Lets takeDoorbell() recognise its own announced length in mailbox 5 and not count it as a
    // trigger from the host.
    std::uint32_t postedLength_ = 0;
    bool stopFirmware_ = false;
    // Atomic because idleWait() spins on it with the mutex released. A change made before the wait
    // begins shows up as a different count, so the wake-up is not missed.
    std::atomic<std::uint64_t> activity_{0};
    std::thread firmware_;
};

} // namespace plxsim
