#include "session/ValueStore.h"

#include <utility>

namespace vornix {

int32_t ValueStore::Store(lldb::SBValue value) {
  std::lock_guard lock(mutex);
  const int32_t id = next_id;
  // Counting past the largest identifier wraps to the smallest instead of overflowing.
  next_id = static_cast<int32_t>(static_cast<uint32_t>(next_id) + 1);
  values.insert_or_assign(id, std::move(value));
  return id;
}

lldb::SBValue ValueStore::Find(int32_t id) const {
  std::lock_guard lock(mutex);
  const auto found = values.find(id);
  return found == values.end() ? lldb::SBValue() : found->second;
}

void ValueStore::Clear() {
  std::map<int32_t, lldb::SBValue> released;
  {
    std::lock_guard lock(mutex);
    released.swap(values);
  }
  // The values are released here, outside the lock: releasing LLDB objects may take LLDB's own locks.
}

}  // namespace vornix
