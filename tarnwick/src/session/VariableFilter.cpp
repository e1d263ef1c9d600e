/*
 * Turns LLDB declarations and line entries into comparable source places and decides which
 * variables a frame listing shows. Keeps applies the statics and globals switches first, then the
 * optional position filter against the frame's place, and finally requires a name.
 */
#include "session/VariableFilter.h"

#include <lldb/API/SBFileSpec.h>

#include <utility>

namespace vornix {

namespace {

std::optional<std::string> OptionalText(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

SourcePlace PlaceOf(const lldb::SBFileSpec& file, uint32_t line) {
  return SourcePlace{OptionalText(file.GetFilename()), OptionalText(file.GetDirectory()), line};
}

bool IsGlobalOrStatic(lldb::ValueType kind) {
  return kind == lldb::eValueTypeVariableGlobal || kind == lldb::eValueTypeVariableStatic;
}

}  // namespace

bool SourcePlace::InSameFileAs(const SourcePlace& other) const {
  // The optionals compare by content. This place needs both a file name and a directory, so a
  // place in no known file never matches.
  return file_name && directory && file_name == other.file_name && directory == other.directory;
}

std::optional<SourcePlace> PlaceOf(lldb::SBDeclaration declaration) {
  if (!declaration.IsValid()) {
    return std::nullopt;
  }
  return PlaceOf(declaration.GetFileSpec(), declaration.GetLine());
}

SourcePlace PlaceOf(lldb::SBLineEntry entry) {
  if (!entry.IsValid()) {
    return SourcePlace{};
  }
  return PlaceOf(entry.GetFileSpec(), entry.GetLine());
}

VariableFilter::VariableFilter(bool statics, bool globals, SourcePlace frame_place)
    : statics(statics), globals(globals), frame_place(std::move(frame_place)) {}

bool VariableFilter::Keeps(const VariableFacts& variable, bool filtering) const {
  if (variable.kind == lldb::eValueTypeVariableStatic && !statics) {
    return false;
  }
  if (variable.kind == lldb::eValueTypeVariableGlobal && !globals) {
    return false;
  }
  if (filtering && variable.declaration) {
    if (variable.declaration->InSameFileAs(frame_place)) {
      if (variable.declaration->line >= frame_place.line) {
        return false;
      }
    } else if (IsGlobalOrStatic(variable.kind)) {
      // The frame is in another file, or in no known file: globals and statics are dropped here,
      // while other kinds go on to the name check.
      return false;
    }
  }
  return variable.has_name;
}

}  // namespace vornix
