// The board's firmware side of the PCI port exchange.
//   Host to board: the host sets mailbox 3 to 1, writes the block to the send area and rings the
//   doorbell with the byte count; the firmware takes the block, clears mailbox 3, then the doorbell.
//   Board to host: the firmware writes a block to the receive area, its length to mailbox 2 and
//   rings the board-to-host doorbell; it writes the next block once the host has rung doorbell 1
//   (with mailbox 3 clear), which also passes a trigger value in mailbox 5.
#include "sim/plx/PlxBoard.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace plxsim {
namespace {

struct Areas {
    std::uint32_t send, receive, result, errors;
    int stride;
};

Areas areas(int busType) {
    if (busType == 1)
        return {0x1800200, 0x1800000, 0x900000, 0x1800000, 2};
    return {0xC00200, 0xC00000, 0xBF0000, 0xC00000, 1};
}

constexpr std::uint32_t kMaxBlock = 250;
constexpr std::size_t kMaxQueuedBlocks = 64;
constexpr auto kSpin = std::chrono::microseconds(100);

} // namespace

void Board::startFirmware() {
    stopFirmware_ = false;
    receiveAreaFree_ = true;
    nextProduce_ = std::chrono::steady_clock::now();
    firmware_ = std::thread([this] { firmwareLoop(); });
}

void Board::stopFirmware(std::unique_lock<std::mutex>& lock) {
    stopFirmware_ = true;
    notifyFirmware();
    if (firmware_.joinable()) {
        lock.unlock();
        firmware_.join();
        lock.lock();
    }
}

void Board::notifyFirmware() {
    activity_.fetch_add(1);
    changed_.notify_all();
}

void Board::idleWait(std::unique_lock<std::mutex>& lock) {
    // Like firmware that polls its doorbell: a short spin after activity, then sleep until the
    // next change.
    const std::uint64_t seen = activity_.load();
    lock.unlock();
    const auto spinEnd = std::chrono::steady_clock::now() + kSpin;
    while (activity_.load() == seen && std::chrono::steady_clock::now() < spinEnd)
        std::this_thread::yield();
    lock.lock();
    changed_.wait(lock, [&] { return activity_.load() != seen || stopFirmware_; });
}

void Board::firmwareLoop() {
    std::unique_lock lock(mutex_);
    while (!stopFirmware_) {
        if (pciToIop_ != 0 && !holdDoorbell_) {
            takeDoorbell();
            continue;
        }
        if (receiveAreaFree_ && !toHost_.empty()) {
            sendNextBlock();
            continue;
        }
        if (produceBytes_ > 0) {
            const auto now = std::chrono::steady_clock::now();
            // A slow host holds production back rather than making the queue grow without end.
            if (now >= nextProduce_ && toHost_.size() < kMaxQueuedBlocks) {
                std::vector<std::uint8_t> block(static_cast<std::size_t>(produceBytes_));
                for (auto& byte : block)
                    byte = produceCounter_++;
                toHost_.push_back(std::move(block));
                nextProduce_ = std::max(nextProduce_ + producePeriod_, now - producePeriod_);
                continue;
            }
            if (now >= nextProduce_) {
                idleWait(lock);
                continue;
            }
            changed_.wait_until(lock, nextProduce_);
        } else {
            idleWait(lock);
        }
    }
}

void Board::takeDoorbell() {
    const std::uint32_t value = pciToIop_;
    const Areas at = areas(busType_);
    if (mailboxes_[3] == 1) {
        if (value <= kMaxBlock) {
            std::vector<std::uint8_t> block(value);
            copyOut(at.send, block.data(), value, at.stride);
            ++blocksFromHost_;
            if (echo_)
                toHost_.push_back(std::move(block));
            else
                received_.insert(received_.end(), block.begin(), block.end());
        }
        mailboxes_[3] = 0;
    } else if (mailboxes_[5] != 0 && !(resultPosted_ && mailboxes_[5] == postedLength_)) {
        // A trigger: the host's value in mailbox 5, not a result length of our own.
        lastTrigger_ = mailboxes_[5];
        ++triggers_;
        mailboxes_[5] = 0;
    } else {
        receiveAreaFree_ = true;
    }
    pciToIop_ = 0;
}

void Board::sendNextBlock() {
    std::vector<std::uint8_t> block = std::move(toHost_.front());
    toHost_.pop_front();
    const Areas at = areas(busType_);
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(block.size(), kMaxBlock));
    copyIn(at.receive, block.data(), count, at.stride);
    mailboxes_[2] = forcedLength_ ? std::exchange(forcedLength_, 0u) : count;
    receiveAreaFree_ = false;
    ++blocksToHost_;
    iopToPci_ |= 1;
    raiseInterrupt();
}

void Board::setEcho(bool on) {
    std::lock_guard lock(mutex_);
    echo_ = on;
}

void Board::holdDoorbell(bool on) {
    std::lock_guard lock(mutex_);
    holdDoorbell_ = on;
    notifyFirmware();
}

void Board::setProduction(int bytesPerBlock, double blocksPerSecond) {
    std::lock_guard lock(mutex_);
    produceBytes_ = blocksPerSecond > 0 ? std::clamp(bytesPerBlock, 0, static_cast<int>(kMaxBlock)) : 0;
    if (produceBytes_ > 0)
        producePeriod_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / blocksPerSecond));
    nextProduce_ = std::chrono::steady_clock::now();
    notifyFirmware();
}

void Board::postBlock(const std::uint8_t* data, int count) {
    std::lock_guard lock(mutex_);
    if (!data || count <= 0)
        return;
    for (int done = 0; done < count; done += static_cast<int>(kMaxBlock)) {
        const int n = std::min(count - done, static_cast<int>(kMaxBlock));
        toHost_.emplace_back(data + done, data + done + n);
    }
    notifyFirmware();
}

void Board::forceNextLength(std::uint32_t length) {
    std::lock_guard lock(mutex_);
    forcedLength_ = length;
}

int Board::received(std::uint8_t* buffer, int max) {
    std::lock_guard lock(mutex_);
    if (buffer && max > 0)
        std::copy_n(received_.begin(), std::min<std::size_t>(received_.size(), static_cast<std::size_t>(max)),
                    buffer);
    return static_cast<int>(received_.size());
}

std::uint64_t Board::blocksToHost() {
    std::lock_guard lock(mutex_);
    return blocksToHost_;
}

std::uint64_t Board::blocksFromHost() {
    std::lock_guard lock(mutex_);
    return blocksFromHost_;
}

std::uint64_t Board::triggers() {
    std::lock_guard lock(mutex_);
    return triggers_;
}

std::uint32_t Board::lastTrigger() {
    std::lock_guard lock(mutex_);
    return lastTrigger_;
}

void Board::postResult(std::uint32_t id, const std::uint8_t* data, std::uint32_t count,
                       std::uint32_t announced) {
    std::lock_guard lock(mutex_);
    const Areas at = areas(busType_);
    if (data)
        copyIn(at.result, data, std::min(count, 0x10000u), at.stride);
    mailboxes_[6] = id;
    mailboxes_[5] = announced;
    resultPosted_ = true;
    postedLength_ = announced;
}

void Board::setExecutionErrors(const std::uint32_t* words, std::uint32_t count, std::uint32_t announced) {
    std::lock_guard lock(mutex_);
    const Areas at = areas(busType_);
    if (words)
        std::memcpy(memory_ + kLocalBytes + at.errors, words, std::min(count, 1024u) * sizeof *words);
    mailboxes_[0] = announced;
}

} // namespace plxsim
