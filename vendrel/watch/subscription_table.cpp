#include "watch/subscription_table.hpp"

namespace vendrel::watch {
namespace {

namespace fs = std::filesystem;

// Paths are compared component by component ("/a//b" is "/a/b", "/a/b/" is not), so they are
// filed under their components, each closed by a character no component can hold.
constexpr char kComponentEnd = '\0';

void append_component(std::string& key, const fs::path& component)
{
    key += component.native();
    key += kComponentEnd;
}

std::string key_of(const fs::path& path)
{
    std::string key;
    for (const auto& component : path)
        append_component(key, component);
    return key;
}

} // namespace

void SubscriptionTable::insert(std::uint32_t id, Entry entry)
{
    erase(id);
    std::string key = key_of(entry.path);
    by_path_[key].insert_or_assign(id, Member{std::move(entry.sink), entry.mode});
    keys_.emplace(id, std::move(key));
}

SharedSink SubscriptionTable::erase(std::uint32_t id)
{
    const auto key = keys_.find(id);
    if (key == keys_.end())
        return nullptr;
    const auto members = by_path_.find(key->second);
    SharedSink sink = std::move(members->second.at(id).sink);
    members->second.erase(id);
    if (members->second.empty())
        by_path_.erase(members);
    keys_.erase(key);
    return sink;
}

// An entry covers the path when it watches the path itself (any mode), its parent (Flat or
// Recursive) or any other ancestor (Recursive): the path and each of its leading parts are
// looked up, shortest first.
std::vector<SharedSink> SubscriptionTable::subscribers_of(const fs::path& path) const
{
    std::vector<SharedSink> subscribers;
    if (by_path_.empty())
        return subscribers;
    const auto depth = static_cast<std::size_t>(std::distance(path.begin(), path.end()));
    // A path without a relative part ("/") is its own parent.
    const std::size_t parent_depth = path.has_relative_path() ? depth - 1 : depth;
    const auto weakest_covering = [&](std::size_t prefix) {
        if (prefix == depth)
            return WatchMode::One;
        return prefix == parent_depth ? WatchMode::Flat : WatchMode::Recursive;
    };
    // The leading `prefix` components of the path.
    std::string key;
    key.reserve(path.native().size() + depth);
    std::size_t prefix = 0;
    collect(key, weakest_covering(prefix), subscribers);
    for (const auto& component : path) {
        append_component(key, component);
        collect(key, weakest_covering(++prefix), subscribers);
    }
    return subscribers;
}

void SubscriptionTable::collect(const std::string& key, WatchMode weakest, std::vector<SharedSink>& out) const
{
    const auto members = by_path_.find(key);
    if (members == by_path_.end())
        return;
    for (const auto& [id, member] : members->second) {
        if (member.mode >= weakest)
            out.push_back(member.sink);
    }
}

} // namespace vendrel::watch
