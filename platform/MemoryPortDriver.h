#pragma once
// A port driver for tests and dry runs: its devices reach the ports of a MemoryPortSpace (with
// its hooks, so a simulated device can sit behind them) and a small device memory. Requests can
// be made to fail with a chosen system error. Must outlive the devices it opened.
#include "platform/PortAccess.h"
#include "platform/PortDriver.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace plat {

class MemoryPortDriver : public PortDriver {
public:
    explicit MemoryPortDriver(MemoryPortSpace& ports) : ports_(ports) {}

    // A device that open() finds; its configuration names the port it reaches.
    void addDevice(const std::string& name, unsigned configuredPort = 0);
    std::unique_ptr<PortDriverDevice> open(const std::string& name, int& error) override;
    // Every name open() was asked for, in order.
    std::vector<std::string> openedNames() const;

    void pokeMemory(unsigned long address, std::uint8_t value);
    // Port and memory requests fail with this error from now on (0: they succeed).
    void failRequests(int error) { requestError_ = error; }
    void failConfiguration(int error) { configurationError_ = error; }

    MemoryPortSpace& ports() { return ports_; }

private:
    friend class MemoryPortDevice;
    MemoryPortSpace& ports_;
    mutable std::mutex mutex_;
    std::map<std::string, unsigned> devices_;
    std::vector<std::string> openedNames_;
    std::map<unsigned long, std::uint8_t> memory_;
    std::atomic<int> requestError_{0};
    std::atomic<int> configurationError_{0};
};

} // namespace plat
