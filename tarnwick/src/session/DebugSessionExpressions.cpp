// Expression evaluation and the variables of a frame.
#include <glog/logging.h>
#include <lldb/API/SBDeclaration.h>
#include <lldb/API/SBExpressionOptions.h>
#include <lldb/API/SBLineEntry.h>
#include <lldb/API/SBType.h>

#include "base/Strings.h"
#include "session/ArrayExpression.h"
#include "session/DebugSession.h"
#include "session/SessionErrors.h"
#include "session/ThreadLookup.h"
#include "session/VariableFilter.h"

namespace vornix {

namespace {

// LLDB's error code for an expression that produced no value, such as a call of a function
// that returns nothing: a success without a result.
constexpr uint32_t kExpressionWithoutResult = 0x1001;

// Passed as the expression timeout in microseconds; LLDB reads 0 here as waiting without limit.
constexpr uint64_t kNoTimeLimit = 0;

// Compared against kExpressionWithoutResult, so such an error is told apart from a real failure.
bool HasNoResult(const lldb::SBError& status) { return status.GetError() == kExpressionWithoutResult; }

std::string ErrorText(const lldb::SBError& status) {
  const char* text = status.GetCString();
  return text != nullptr ? text : "";
}

// Follows typedef chains to the end, so a typedef of a typedef of int is seen as int and passes
// ReadArraySize's builtin check.
lldb::SBType WithoutTypedefs(lldb::SBType type) {
  while (type.IsTypedefType()) {
    type = type.GetTypedefedType();
  }
  return type;
}

// Reads the element count of the array form; false with the reason when it is not a positive integer.
bool ReadArraySize(lldb::SBValue count, int64_t& size, std::string& error) {
  if (WithoutTypedefs(count.GetType()).GetTypeClass() != lldb::eTypeClassBuiltin) {
    error = "Requested array of non-integer size";
    return false;
  }
  // Counts of 5, -1 and 0 give size 5, the negative-size error and the zero-size error. A value
  // that cannot be read also yields 0, and so the zero-size error.
  size = count.GetValueAsSigned(0);
  if (size < 0) {
    error = "Requested array of negative size: " + std::to_string(size);
    return false;
  }
  if (size == 0) {
    error = "Requested array of zero size";
    return false;
  }
  return true;
}

// Evaluates `expression` in `frame` as one of the session's interruptible calls.
lldb::SBValue Evaluate(InterruptibleCalls& calls, lldb::SBFrame& frame, const std::string& expression,
                       const lldb::SBExpressionOptions& options) {
  return calls.Run([&] { return frame.EvaluateExpression(expression.c_str(), options); });
}

}  // namespace

// Expressions may run on all threads, unwind on error, ignore breakpoints and apply no fix-its;
// the dynamic-value mode follows the session's setting.
lldb::SBExpressionOptions DebugSession::GetEvaluationOptions(lldb::LanguageType language) const {
  lldb::SBExpressionOptions options;
  options.SetTryAllThreads(true);
  options.SetUnwindOnError(true);
  options.SetCoerceResultToId(false);
  options.SetFetchDynamicValue(static_cast<lldb::DynamicValueType>(dynamic_value_mode));
  options.SetIgnoreBreakpoints(true);
  options.SetLanguage(language);
  options.SetTimeoutInMicroSeconds(kNoTimeLimit);
  options.SetAutoApplyFixIts(false);
  return options;
}

// The array form is tried first. Otherwise there are three outcomes: a value (has_result true), a
// success without a result (true with has_result false), or a failure with LLDB's error text.
bool DebugSession::EvaluateExpression(const std::string& expression, unsigned int thread_id,
                                      unsigned int frame_index, Language language, bool& has_result,
                                      LLDBValue& result, std::string& error) {
  lldb::SBFrame frame;
  if (!GetThreadFrame(Process(), thread_id, frame_index, frame, error)) {
    return false;
  }
  // The schema numbers languages as LLDB does.
  const lldb::SBExpressionOptions options = GetEvaluationOptions(static_cast<lldb::LanguageType>(language));
  if (std::optional<ArrayExpression> array = ParseArrayExpression(expression)) {
    return EvaluateAsArray(array->pointer, array->count, frame, options, has_result, result, error);
  }

  lldb::SBValue value = Evaluate(interruptible_calls, frame, expression, options);
  VLOG(1) << "Expression: " << expression << " Value: " << make_log_string(value.GetValue());
  has_result = false;
  // The status is read from the non-synthetic value, so a synthetic wrapper cannot hide the
  // evaluation's error.
  const lldb::SBError status = value.GetNonSyntheticValue().GetError();
  if (status.Success()) {
    KeepValue(value, result);
    has_result = true;
    return true;
  }
  if (HasNoResult(status)) {
    return true;
  }
  error = ErrorText(status);
  return false;
}

// The count is evaluated and checked before the pointer, so a bad count fails without the pointer
// expression being evaluated at all.
bool DebugSession::EvaluateAsArray(const std::string& pointer_expression, const std::string& count_expression,
                                   lldb::SBFrame& frame, const lldb::SBExpressionOptions& options, bool& has_result,
                                   LLDBValue& result, std::string& error) {
  lldb::SBValue count = Evaluate(interruptible_calls, frame, count_expression, options).GetNonSyntheticValue();
  if (count.GetError().Fail()) {
    error = ErrorText(count.GetError());
    return false;
  }
  int64_t size = 0;
  if (!ReadArraySize(count, size, error)) {
    return false;
  }

  lldb::SBValue pointer = Evaluate(interruptible_calls, frame, pointer_expression, options).GetNonSyntheticValue();
  has_result = false;
  const lldb::SBError status = pointer.GetError();
  if (status.Fail()) {
    if (HasNoResult(status)) {
      return true;
    }
    error = ErrorText(status);
    return false;
  }

  // For example, an int* `p` with count 4 gives int[4]; `p` is cast to int(*)[4] and dereferenced,
  // so the result shows four elements.
  lldb::SBType array_type = pointer.GetType().GetPointeeType().GetArrayType(static_cast<uint64_t>(size));
  lldb::SBValue array = pointer.Cast(array_type.GetPointerType()).Dereference();
  if (!array.IsValid()) {
    error = ErrorText(array.GetError());
    return false;
  }
  KeepValue(array, result);
  has_result = true;
  return true;
}

// Whenever statics or globals are asked for, LLDB's single statics flag is set; the filter then
// keeps only the kinds requested.
bool DebugSession::GetVars(std::vector<LLDBValue>& variables, std::string& error, unsigned int thread_id,
                           unsigned int frame_index, bool statics, bool globals) {
  lldb::SBProcess current = Process();
  if (!current.IsValid()) {
    error = kNoProcess;
    return false;
  }
  lldb::SBFrame frame;
  if (!GetThreadFrame(current, thread_id, frame_index, frame, error)) {
    return false;
  }
  constexpr bool kArguments = true;
  constexpr bool kLocals = true;
  constexpr bool kInScopeOnly = true;
  lldb::SBValueList listed = frame.GetVariables(kArguments, kLocals, statics || globals, kInScopeOnly,
                                                static_cast<lldb::DynamicValueType>(dynamic_value_mode));
  const VariableFilter filter(statics, globals, PlaceOf(frame.GetLineEntry()));
  const uint32_t listed_count = listed.GetSize();
  for (uint32_t index = 0; index < listed_count; ++index) {
    lldb::SBValue variable = listed.GetValueAtIndex(index);
    lldb::SBValue plain = variable.GetNonSyntheticValue();
    // The facts come from the non-synthetic value, but the value kept below is the original
    // variable.
    const VariableFacts facts{plain.GetValueType(), plain.GetName() != nullptr, PlaceOf(plain.GetDeclaration())};
    if (filter.Keeps(facts, values_filtering_enabled)) {
      // emplace_back adds a default LLDBValue that KeepValue then fills in.
      KeepValue(variable, variables.emplace_back());
    }
  }
  return true;
}

}  // namespace vornix
