#pragma once

#include <lldb/API/SBValue.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace vornix {

// The values handed to the controlling application, kept under the identifiers it names them by.
//
// Identifiers count up from 0 for the life of the store and are never handed out twice; Clear
// forgets every value but not the count, so an identifier from before a clear stays unknown.
// The request worker stores and looks up values while the LLDB listener thread clears the store
// on every process state change: every operation holds the lock.
class ValueStore {
 public:
  // Keeps `value` under a fresh identifier and returns the identifier.
  int32_t Store(lldb::SBValue value);

  // The value kept under `id`, or an invalid value when none is.
  lldb::SBValue Find(int32_t id) const;

  // Forgets every value; identifiers already given out stay used.
  void Clear();

 private:
  mutable std::mutex mutex;
  std::map<int32_t, lldb::SBValue> values;
  // The identifier given next. It grows only under the lock, so handing one out is atomic
  // with keeping its value: a clear never falls between the two.
  int32_t next_id = 0;
};

}  // namespace vornix
