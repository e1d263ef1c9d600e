#include "session/ValueText.h"

#include <lldb/API/SBStream.h>
#include <lldb/API/SBType.h>
#include <lldb/API/SBTypeSummary.h>

#include <cstring>

namespace vornix {

namespace {

// Type flags as LLDB sets them.
constexpr uint32_t kObjectiveCTypeFlag = 0x400;
constexpr uint32_t kSwiftTypeFlag = 0x800000;

constexpr const char* kEmptyObjectDescription = "<object returned empty description>";

bool HasTypeFlag(lldb::SBType type, uint32_t flag) { return (type.GetTypeFlags() & flag) != 0; }

bool IsSwiftValue(lldb::SBValue& value) { return HasTypeFlag(value.GetNonSyntheticValue().GetType(), kSwiftTypeFlag); }

bool Equals(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

// Older LLDB reports the name of the summary provider as the summary of these two optionals;
// their object description is what a user wants to see.
bool HasProviderNameSummary(lldb::SBValue& value) {
  const char* type_name = value.GetTypeName();
  if (!Equals(type_name, "Swift.Optional<Foundation.Bundle>") && !Equals(type_name, "Swift.Optional<Foundation.NSURL>")) {
    return false;
  }
  lldb::SBStream stream;
  value.GetTypeSummary().GetDescription(stream, lldb::eDescriptionLevelBrief);
  const char* summary = stream.GetData();
  return Equals(summary, " NSBundle summary provider\n") || Equals(summary, " NSURL summary provider\n");
}

const char* ObjectDescription(lldb::SBValue& value) {
  lldb::SBType type = value.GetType();
  if (type.IsTypedefType()) {
    type = type.GetTypedefedType();
  }
  const char* candidate = nullptr;
  if (HasTypeFlag(type, kObjectiveCTypeFlag)) {
    candidate = value.GetObjectDescription();
  } else if (HasTypeFlag(type, kSwiftTypeFlag)) {
    candidate = value.GetValue();
  }
  return Equals(candidate, kEmptyObjectDescription) ? nullptr : candidate;
}

}  // namespace

lldb::SBValue ResolveReference(lldb::SBValue value) {
  if (!value.IsValid()) {
    return value;
  }
  lldb::SBType type = value.GetNonSyntheticValue().GetType();
  if (!type.IsReferenceType() || HasTypeFlag(type, kSwiftTypeFlag)) {
    return value;
  }
  lldb::SBValue referenced = value.Dereference();
  return referenced.IsValid() ? referenced : value;
}

std::optional<std::string> GetSummaryOrDescription(lldb::SBValue value, bool old_lldb) {
  // LLDB's texts live only as long as its value object: they are copied while `value` holds it.
  const bool skip_summary = old_lldb && IsSwiftValue(value) && HasProviderNameSummary(value);
  if (!skip_summary) {
    if (const char* summary = value.GetSummary()) {
      return summary;
    }
  }
  if (const char* description = ObjectDescription(value)) {
    return description;
  }
  return std::nullopt;
}

}  // namespace vornix
