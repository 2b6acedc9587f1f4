#pragma once
// Communication channels shared by several drivers (serial lines, CAN transfers). Each entry
// holds one channel, its key (COM number, channel handle) and the number of drivers using it.
// The registry owns its channels: a channel is deleted when its last user releases it, and only
// then. Drivers keep plain pointers to the channels they acquired and release each exactly once.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

template <typename Channel> class TChannelRegistry {
public:
    TChannelRegistry() = default;
    TChannelRegistry(const TChannelRegistry&) = delete;
    TChannelRegistry& operator=(const TChannelRegistry&) = delete;

    // The first channel for which match(channel, key) holds, with one user more; null when none.
    template <typename Match> Channel* share(Match&& match) {
        for (std::size_t i = 0; i < channels_.size(); ++i) {
            if (match(channels_[i], keys_[i])) {
                ++usageCounts_[i];
                return channels_[i];
            }
        }
        return nullptr;
    }

    // Registers a new channel with one user and returns it.
    Channel* add(std::unique_ptr<Channel> channel, int key) {
        channels_.reserve(channels_.size() + 1);
        keys_.reserve(keys_.size() + 1);
        usageCounts_.reserve(usageCounts_.size() + 1);
        channels_.push_back(channel.release());
        keys_.push_back(key);
        usageCounts_.push_back(1);
        return channels_.back();
    }

    // One user less; with the last one the entry is removed and the channel deleted.
    // A channel the registry does not hold is left alone.
    void release(Channel* channel) {
        const auto it = std::find(channels_.begin(), channels_.end(), channel);
        if (channel == nullptr || it == channels_.end())
            return;
        const auto i = static_cast<std::size_t>(it - channels_.begin());
        if (--usageCounts_[i] > 0)
            return;
        channels_.erase(it);
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
        usageCounts_.erase(usageCounts_.begin() + static_cast<std::ptrdiff_t>(i));
        delete channel;
    }

    // Users of a channel, 0 when it is not registered.
    int usageCount(const Channel* channel) const {
        const auto it = std::find(channels_.begin(), channels_.end(), channel);
        return it == channels_.end() ? 0 : usageCounts_[static_cast<std::size_t>(it - channels_.begin())];
    }

    // Views of the entries, index by index.
    const std::vector<Channel*>& channels() const { return channels_; }
    const std::vector<int>& keys() const { return keys_; }
    const std::vector<int>& usageCounts() const { return usageCounts_; }

private:
    std::vector<Channel*> channels_;
    std::vector<int> keys_;
    std::vector<int> usageCounts_;
};
