// The value store and the inspection of the values in it.
#include <lldb/API/SBType.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "session/ArraySlice.h"
#include "session/DebugSession.h"
#include "session/ModelConverters.h"
#include "session/SessionErrors.h"
#include "session/ValueText.h"

namespace vornix {

namespace {

constexpr const char* kInvalidValue = "invalid value";
constexpr const char* kNotPointer = "value is not of a pointer type";
constexpr const char* kSliceOutOfRange = "Requested slice is out of range";
// Caps the length of string summaries; GetValueDescription lowers it around one read and puts the
// old text back.
constexpr const char* kSummaryLengthSetting = "target.max-string-summary-length";

// The first text of a debugger setting, or the empty text.
std::string SettingText(lldb::SBDebugger& debugger, const char* name) {
  // A setting can have several texts; only the first is used, and a missing one reads as empty.
  lldb::SBStringList texts = debugger.GetInternalVariableValue(name, debugger.GetInstanceName());
  const char* text = texts.GetSize() > 0 ? texts.GetStringAtIndex(0) : nullptr;
  return text != nullptr ? text : "";
}

void SetSetting(lldb::SBDebugger& debugger, const char* name, const std::string& text) {
  // Sets the setting for this debugger instance only, chosen by its instance name.
  lldb::SBDebugger::SetInternalVariable(name, text.c_str(), debugger.GetInstanceName());
}

}  // namespace

lldb::SBValue DebugSession::FindValue(int value_id) { return values.Find(value_id); }

void DebugSession::KeepValue(lldb::SBValue value, LLDBValue& message) {
  // The store keeps the value as given, synthetic or not, and its id goes into the message; the
  // rest of the message describes the non-synthetic form.
  lldb::SBValue plain = value.GetNonSyntheticValue();
  ConvertValue(plain, values.Store(value), message);
}

void DebugSession::SetValuesFilteringEnabled(bool enabled) { values_filtering_enabled = enabled; }

unsigned long DebugSession::GetValueAddress(int value_id, std::string& error) {
  lldb::SBValue value = FindValue(value_id);
  if (!value.IsValid()) {
    error = kValueNotFound;
    return 0;
  }
  lldb::SBValue address = value.AddressOf();
  // The address is that of the object when LLDB can take it, else the value's load address; a
  // missing value gives 0 and kValueNotFound.
  return address.IsValid() ? address.GetValueAsUnsigned(0) : value.GetLoadAddress();
}

bool DebugSession::GetValueData(int value_id, int max_description_length, LLDBValueData& data, std::string& error) {
  lldb::SBValue value = FindValue(value_id);
  if (!value.IsValid()) {
    error = kInvalidValue;
    return false;
  }
  // The text comes from the value behind a reference, while the child and synthetic flags describe
  // the stored value itself.
  lldb::SBValue resolved = ResolveReference(value);
  const char* text = resolved.GetValue();
  data.set_value(text != nullptr ? text : "");
  data.set_may_have_children(value.MightHaveChildren());
  data.set_is_synthetic(value.IsSynthetic());
  data.set_has_longer_description(false);
  if (std::optional<std::string> description = GetSummaryOrDescription(value, old_lldb)) {
    // A negative limit never counts as exceeded.
    const bool longer = max_description_length >= 0 &&
                        description->size() > static_cast<size_t>(max_description_length);
    // Example: a limit of 10 and a 15-character description mark a longer description, yet the
    // whole description is still sent.
    data.set_has_longer_description(longer);
    data.set_description(std::move(*description));
  }
  return true;
}

bool DebugSession::GetValueDescription(int value_id, int max_length, const char*& description, std::string& error) {
  lldb::SBValue value = FindValue(value_id);
  if (!value.IsValid()) {
    error = kInvalidValue;
    return false;
  }
  const std::string previous_limit = SettingText(debugger, kSummaryLengthSetting);
  // The summary length cap is set to max_length only for this read and restored to its previous
  // text afterwards.
  SetSetting(debugger, kSummaryLengthSetting, std::to_string(max_length));
  std::string ignored_error;
  std::string ignored_output;
  // The console's script command runs with its output and error dropped before the summary is
  // read.
  HandleConsoleCommand(0, 0, "script", ignored_error, ignored_output);
  std::optional<std::string> text = GetSummaryOrDescription(value, old_lldb);
  SetSetting(debugger, kSummaryLengthSetting, previous_limit);
  if (text) {
    // `description` points into this member, so it stays valid only until the next call replaces
    // the text; with no text it is left unchanged and the call still succeeds.
    value_description = std::move(*text);
    description = value_description.c_str();
  }
  return true;
}

unsigned int DebugSession::GetChildrenCount(int value_id) {
  lldb::SBValue value = ResolveReference(FindValue(value_id));
  // A missing value counts as having no children rather than failing.
  return value.IsValid() ? value.GetNumChildren() : 0;
}

bool DebugSession::GetValueChildren(int value_id, int offset, int count, std::vector<LLDBValue>& children,
                                    std::string& error) {
  lldb::SBValue value = FindValue(value_id);
  if (!value.IsValid()) {
    error = kValueNotFound;
    return false;
  }
  const uint32_t child_count = value.GetNumChildren();
  const auto first = static_cast<uint32_t>(offset);
  // Example: 6 children, offset 3 and count 5 give children 3 to 5; a negative offset reads as a
  // huge unsigned number and yields none.
  if (first >= child_count) {
    return true;
  }
  // Offset and count are read unsigned; the window ends at their sum, wrapping round past 2^32
  // (so a negative count may leave no child), or at the last child.
  const uint32_t end = std::min(first + static_cast<uint32_t>(count), child_count);
  lldb::SBError last_error;
  for (uint32_t index = first; index < end; ++index) {
    constexpr bool kCanCreateSynthetic = true;
    lldb::SBValue child =
        value.GetChildAtIndex(index, static_cast<lldb::DynamicValueType>(dynamic_value_mode), kCanCreateSynthetic);
    // The walk stops at the first child that is invalid or carries an error.
    if (!child.IsValid()) {
      break;
    }
    last_error = child.GetError();
    if (last_error.Fail()) {
      break;
    }
    KeepValue(child, children.emplace_back());
  }
  // An error fails the call only when `children` is still empty; otherwise the children read so
  // far are the result.
  if (children.empty() && last_error.Fail()) {
    const char* text = last_error.GetCString();
    error = text != nullptr ? text : "";
    return false;
  }
  return true;
}

bool DebugSession::GetArraySlice(int value_id, int offset, int count, std::vector<LLDBValue>& elements,
                                 std::string& error) {
  lldb::SBValue pointer = ResolveReference(FindValue(value_id));
  if (!pointer.IsValid()) {
    error = kValueNotFound;
    return false;
  }
  lldb::SBType type = pointer.GetType();
  if (!type.IsPointerType()) {
    error = kNotPointer;
    return false;
  }
  // Sizes are checked in order: negative fails, zero succeeds with nothing added, then
  // SliceTooLarge may refuse count elements of the pointee's size.
  if (count < 0) {
    error = "Requested slice of negative size: " + std::to_string(count);
    return false;
  }
  if (count == 0) {
    return true;
  }
  lldb::SBType element_type = type.GetPointeeType();
  const uint64_t element_size = element_type.GetByteSize();
  if (std::optional<std::string> too_large = SliceTooLarge(static_cast<uint32_t>(count), element_size)) {
    error = std::move(*too_large);
    return false;
  }
  // The offsets grow with the index: when the first and the last fit, all do.
  const auto last = static_cast<uint32_t>(count - 1);
  if (!SliceElementOffset(offset, 0, element_size) || !SliceElementOffset(offset, last, element_size)) {
    error = kSliceOutOfRange;
    return false;
  }
  // Elements are built apart and moved into `elements` only once all are made, so a failure adds
  // none of them.
  std::vector<LLDBValue> made;
  made.reserve(static_cast<size_t>(count));
  for (uint32_t index = 0; index <= last; ++index) {
    // Each element is an unnamed child of the pointee type at its offset; the optional is read
    // unchecked because of the range test above.
    lldb::SBValue element = pointer.CreateChildAtOffset("", *SliceElementOffset(offset, index, element_size),
                                                        element_type);
    if (!element.IsValid()) {
      return false;
    }
    KeepValue(element, made.emplace_back());
  }
  elements.insert(elements.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  return true;
}

}  // namespace vornix
