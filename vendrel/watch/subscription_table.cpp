#include "watch/subscription_table.hpp"

namespace vendrel::watch {

void SubscriptionTable::insert(std::uint32_t id, Entry entry)
{
    entries_.insert_or_assign(id, std::move(entry));
}

SharedSink SubscriptionTable::erase(std::uint32_t id)
{
    const auto entry = entries_.find(id);
    if (entry == entries_.end())
        return nullptr;
    SharedSink sink = std::move(entry->second.sink);
    entries_.erase(entry);
    return sink;
}

std::vector<SharedSink> SubscriptionTable::subscribers_of(const std::filesystem::path& path) const
{
    std::vector<SharedSink> subscribers;
    for (const auto& [id, entry] : entries_) {
        if (matches(entry.mode, entry.path, path))
            subscribers.push_back(entry.sink);
    }
    return subscribers;
}

} // namespace vendrel::watch
