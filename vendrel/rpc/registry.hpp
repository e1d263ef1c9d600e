#pragma once

#include "rpc/stream_budget.hpp"
#include "rpc/stream_record.hpp"
#include "util/uid.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace vendrel::rpc {

// One connection's running calls and open streams. Entries are keyed by the route and the
// identifier the peer chose, so one route's identifiers never reach another route's work; each
// registration has a generation, so a task that ends removes only its own entry, never a newer
// one under the same identifier. Releasing an entry stops what it names.
class Registry {
public:
    using Generation = std::uint64_t;
    using Cancel = std::function<void()>;

    struct RequestEntry {
        Generation generation = 0;
        Cancel cancel; // cancels the call task; cleared when the task removes its own entry
        RequestEntry(Generation g, Cancel c) : generation(g), cancel(std::move(c)) {}
        ~RequestEntry();
    };

    struct ToRemoteEntry {
        Generation generation = 0;
        Cancel cancel_pump;
        std::shared_ptr<StreamBudget> budget;
        ToRemoteEntry(Generation g, Cancel c, std::shared_ptr<StreamBudget> b)
            : generation(g), cancel_pump(std::move(c)), budget(std::move(b))
        {
        }
        ~ToRemoteEntry();
    };

    struct FromRemoteEntry {
        Generation generation = 0;
        std::unique_ptr<PushClosure> push; // released: the stream's buffer ends
    };

    Generation new_generation();

    // Registrations replace (and release) an entry under the same route and id. After teardown
    // they release the new entry at once and answer false.
    bool register_request(const util::UID& route, const util::UID& id, Generation generation, Cancel cancel);
    // Gives a registered request its task's cancel action, if that registration is still there.
    void attach_request_task(const util::UID& route, const util::UID& id, Generation generation, Cancel cancel);
    bool register_stream_from_remote(const util::UID& route, const util::UID& id, Generation generation,
                                     std::unique_ptr<PushClosure> push);
    bool register_stream_to_remote(const util::UID& route, const util::UID& id, Generation generation,
                                   Cancel cancel_pump, std::shared_ptr<StreamBudget> budget);

    // Removals return the entry for the caller to release outside the lock. With a generation
    // only that registration is removed.
    std::unique_ptr<RequestEntry> unregister_request(const util::UID& route, const util::UID& id,
                                                     std::optional<Generation> generation = std::nullopt);
    std::unique_ptr<FromRemoteEntry> unregister_stream_from_remote(const util::UID& route, const util::UID& id,
                                                                   std::optional<Generation> generation = std::nullopt);
    std::unique_ptr<ToRemoteEntry> unregister_stream_to_remote(const util::UID& route, const util::UID& id,
                                                               std::optional<Generation> generation = std::nullopt);

    // Adds credit to a stream the daemon sends; false when there is no such stream.
    bool resume_stream(const util::UID& route, const util::UID& id, std::uint32_t count);

    // Hands one "stream_data" item to a stream the daemon receives, without waiting.
    PushOutcome deliver_to_stream_from_remote(const util::UID& route, const util::UID& id,
                                              const boost::json::value& data);

    // Releases every call and stream of the route.
    void drop_route(const util::UID& route);

    // Releases everything; later registrations are refused.
    void teardown();

private:
    using Key = std::pair<util::UID, util::UID>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept
        {
            return std::hash<util::UID>{}(key.first) * 31 + std::hash<util::UID>{}(key.second);
        }
    };
    template <class Entry>
    using Table = std::unordered_map<Key, std::unique_ptr<Entry>, KeyHash>;

    template <class Entry>
    bool insert(Table<Entry>& table, const util::UID& route, const util::UID& id, std::unique_ptr<Entry> entry);
    template <class Entry>
    std::unique_ptr<Entry> remove(Table<Entry>& table, const util::UID& route, const util::UID& id,
                                  std::optional<Generation> generation);

    std::mutex mutex_;
    Generation last_generation_ = 0;
    bool torn_down_ = false;
    Table<RequestEntry> requests_;
    Table<FromRemoteEntry> from_remote_;
    Table<ToRemoteEntry> to_remote_;
};

} // namespace vendrel::rpc
