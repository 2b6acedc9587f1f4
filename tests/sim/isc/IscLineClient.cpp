/*
 * Moves raw bytes over a non-blocking terminal descriptor, with poll doing the waiting. The line
 * and byte reads work against one fixed deadline, while the quiet read starts its wait anew after
 * each chunk. Failures and timeouts raise nothing: callers see a short or empty string and judge
 * it themselves.
 */
#include "tests/sim/isc/IscLineClient.h"

#include "sim/isc/IscCheckSum.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace iscsim_test {
namespace {

using Clock = std::chrono::steady_clock;

int iRemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll takes a negative timeout as "wait without end".
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

TIscLineClient::TIscLineClient(const std::string& device) {
    // A failed open leaves -1, which isOpen reports. O_NOCTTY keeps the line from becoming the
    // controlling terminal of the process.
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

TIscLineClient::~TIscLineClient() {
    vClose();
}

void TIscLineClient::vClose() {
    if (fd_ >= 0)
        close(fd_);
    // Makes a second call harmless; the destructor closes again after an explicit vClose.
    fd_ = -1;
}

void TIscLineClient::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, so the loop continues behind them. An error or
        // a full line ends the write silently.
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string TIscLineClient::sReadBytes(std::size_t n, int deadlineMs) {
    std::string bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    while (bytes.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, iRemainingMs(deadline)) <= 0)
            break;
        char c;
        // Single bytes, so that whatever follows the n-th one stays in the line for the next read.
        if (read(fd_, &c, 1) == 1)
            bytes += c;
    }
    return bytes;
}

std::string TIscLineClient::sReadLine(int deadlineMs) {
    std::string bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    while (bytes.empty() || bytes.back() != '\r') {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, iRemainingMs(deadline)) <= 0)
            break;
        char c;
        if (read(fd_, &c, 1) == 1)
            bytes += c;
    }
    return bytes;
}

std::string TIscLineClient::sReadQuiet(int quietMs) {
    std::string bytes;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0)
            return bytes;
        char buffer[256];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string TIscLineClient::sExchange(const std::string& text, int deadlineMs) {
    // Input already pending is not discarded and would be returned as the reply. After an
    // addressed frame the first line back is its echo.
    write(iscsim::iscFrame(text));
    return sReadLine(deadlineMs);
}

} // namespace iscsim_test
