/*
 * Keeps one connection's calls, inbound streams and outbound streams in three maps keyed by
 * (route, peer-chosen id), all guarded by one mutex. Every path that drops entries moves them into
 * a local declared before the lock, so their destructors (cancelling call tasks, ending stream
 * buffers, terminating budgets) run only after the mutex is released. Generations from
 * `new_generation` let a finishing task remove or update only the registration it made.
 */
#include "rpc/registry.hpp"

#include "logging/logging.hpp"

#include <vector>

namespace vendrel::rpc {

namespace {

const logging::Logger& registry_log()
{
    static const auto logger = logging::logger("rpc::registry");
    return logger;
}

// Moves every entry of `route` out of `table` into `removed`.
template <class Table, class Removed>
void take_route(Table& table, const util::UID& route, Removed& removed)
{
    // Scans the whole table, because the hash mixes both halves of the key and a route's entries
    // cannot be found by route alone; `erase` returns the next iterator, so nothing is skipped.
    for (auto it = table.begin(); it != table.end();) {
        if (it->first.first == route) {
            removed.push_back(std::move(it->second));
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

Registry::RequestEntry::~RequestEntry()
{
    // A request whose task was never attached, or whose cancel was cleared, releases without
    // cancelling anything.
    if (cancel)
        cancel();
}

Registry::ToRemoteEntry::~ToRemoteEntry()
{
    if (cancel_pump)
        cancel_pump();
    if (budget)
        budget->terminate();
}

Registry::Generation Registry::new_generation()
{
    // The pre-increment makes the first generation 1, so generations handed out here never equal
    // the default 0 of an entry.
    std::lock_guard lock(mutex_);
    return ++last_generation_;
}

template <class Entry>
bool Registry::insert(Table<Entry>& table, const util::UID& route, const util::UID& id,
                      std::unique_ptr<Entry> entry)
{
    // Declared before the lock so that a replaced entry, or a refused new one, is destroyed after
    // the mutex is unlocked.
    std::unique_ptr<Entry> replaced;
    std::lock_guard lock(mutex_);
    if (torn_down_) {
        // After teardown the new entry is not stored; it is released once the lock is gone, which
        // stops what it names, and the caller gets false.
        replaced = std::move(entry);
        return false;
    }
    auto& slot = table[Key{route, id}];
    // An entry already under the same key is swapped out and released, so a reused id replaces the
    // older registration.
    replaced = std::exchange(slot, std::move(entry));
    return true;
}

template <class Entry>
std::unique_ptr<Entry> Registry::remove(Table<Entry>& table, const util::UID& route, const util::UID& id,
                                        std::optional<Generation> generation)
{
    std::lock_guard lock(mutex_);
    const auto found = table.find(Key{route, id});
    // Without a generation any entry under the key is removed. With one, a newer registration
    // under the same id (e.g. generation 5 when 4 asks) is left in place.
    if (found == table.end() || (generation && found->second->generation != *generation))
        return nullptr;
    auto entry = std::move(found->second);
    table.erase(found);
    return entry;
}

bool Registry::register_request(const util::UID& route, const util::UID& id, Generation generation, Cancel cancel)
{
    registry_log()->trace("register_request {}", id.as_str());
    return insert(requests_, route, id, std::make_unique<RequestEntry>(generation, std::move(cancel)));
}

void Registry::attach_request_task(const util::UID& route, const util::UID& id, Generation generation,
                                   Cancel cancel)
{
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(Key{route, id});
    // A mismatched or missing registration drops the cancel action without calling it.
    if (found != requests_.end() && found->second->generation == generation)
        found->second->cancel = std::move(cancel);
}

bool Registry::register_stream_from_remote(const util::UID& route, const util::UID& id, Generation generation,
                                           std::unique_ptr<PushClosure> push)
{
    registry_log()->trace("register_stream_from_remote {}", id.as_str());
    return insert(from_remote_, route, id, std::make_unique<FromRemoteEntry>(FromRemoteEntry{generation, std::move(push)}));
}

bool Registry::register_stream_to_remote(const util::UID& route, const util::UID& id, Generation generation,
                                         Cancel cancel_pump, std::shared_ptr<StreamBudget> budget)
{
    registry_log()->trace("register_stream_to_remote {}", id.as_str());
    return insert(to_remote_, route, id,
                  std::make_unique<ToRemoteEntry>(generation, std::move(cancel_pump), std::move(budget)));
}

std::unique_ptr<Registry::RequestEntry> Registry::unregister_request(const util::UID& route, const util::UID& id,
                                                                     std::optional<Generation> generation)
{
    registry_log()->trace("unregister_request {}", id.as_str());
    return remove(requests_, route, id, generation);
}

std::unique_ptr<Registry::FromRemoteEntry> Registry::unregister_stream_from_remote(
    const util::UID& route, const util::UID& id, std::optional<Generation> generation)
{
    registry_log()->trace("unregister_stream_from_remote {}", id.as_str());
    return remove(from_remote_, route, id, generation);
}

std::unique_ptr<Registry::ToRemoteEntry> Registry::unregister_stream_to_remote(
    const util::UID& route, const util::UID& id, std::optional<Generation> generation)
{
    registry_log()->trace("unregister_stream_to_remote {}", id.as_str());
    return remove(to_remote_, route, id, generation);
}

bool Registry::resume_stream(const util::UID& route, const util::UID& id, std::uint32_t count)
{
    registry_log()->trace("resume_stream {}", id.as_str());
    std::lock_guard lock(mutex_);
    const auto found = to_remote_.find(Key{route, id});
    if (found == to_remote_.end())
        return false;
    // Credit is added under the registry lock, so the entry cannot be released while its budget is
    // touched.
    found->second->budget->add(count);
    return true;
}

PushOutcome Registry::deliver_to_stream_from_remote(const util::UID& route, const util::UID& id,
                                                    const boost::json::value& data)
{
    std::lock_guard lock(mutex_);
    const auto found = from_remote_.find(Key{route, id});
    if (found == from_remote_.end())
        return NotFound{};
    // The push runs under the lock. Its outcome (accepted, full, unreadable, receiver gone) passes
    // straight back to the caller, and NotFound means no such stream is registered.
    return found->second->push->push(data);
}

void Registry::drop_route(const util::UID& route)
{
    registry_log()->trace("drop_route {}", route.as_str());
    // The three vectors outlive the lock guard, so every removed entry is released after the mutex
    // is unlocked.
    std::vector<std::unique_ptr<RequestEntry>> requests;
    std::vector<std::unique_ptr<FromRemoteEntry>> from_remote;
    std::vector<std::unique_ptr<ToRemoteEntry>> to_remote;
    std::lock_guard lock(mutex_);
    take_route(requests_, route, requests);
    take_route(from_remote_, route, from_remote);
    take_route(to_remote_, route, to_remote);
}

void Registry::teardown()
{
    Table<RequestEntry> requests;
    Table<FromRemoteEntry> from_remote;
    Table<ToRemoteEntry> to_remote;
    std::lock_guard lock(mutex_);
    // Set before swapping, under the same lock, so no registration can slip in after the tables
    // are emptied; the swapped-out tables are destroyed after unlocking.
    torn_down_ = true;
    requests.swap(requests_);
    from_remote.swap(from_remote_);
    to_remote.swap(to_remote_);
}

} // namespace vendrel::rpc
