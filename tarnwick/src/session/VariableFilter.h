#pragma once

#include <lldb/API/SBDeclaration.h>
#include <lldb/API/SBLineEntry.h>
#include <lldb/lldb-enumerations.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vornix {

// A place in the sources: file name, directory and line.
struct SourcePlace {
  std::optional<std::string> file_name;
  std::optional<std::string> directory;
  uint32_t line = 0;

  // Exactly the same file name and directory. A place without either is in no known file, so
  // it is never in the same file as another.
  bool InSameFileAs(const SourcePlace& other) const;
};

// The place of a declaration, none when LLDB has none.
std::optional<SourcePlace> PlaceOf(lldb::SBDeclaration declaration);
// The place of a line entry; without a valid entry, a place in no known file.
SourcePlace PlaceOf(lldb::SBLineEntry entry);

// What decides whether a frame's variable is listed.
struct VariableFacts {
  lldb::ValueType kind = lldb::eValueTypeInvalid;
  bool has_name = false;
  std::optional<SourcePlace> declaration;
};

// Which of a frame's variables a listing shows. Statics and globals are shown only when asked
// for. With filtering, a variable declared in the frame's own file is shown only when declared
// above the line the frame stands at (it is not yet set otherwise), and globals and statics of
// other files are left out. Variables without a name are never shown.
class VariableFilter {
 public:
  VariableFilter(bool statics, bool globals, SourcePlace frame_place);

  bool Keeps(const VariableFacts& variable, bool filtering) const;

 private:
  bool statics;
  bool globals;
  SourcePlace frame_place;
};

}  // namespace vornix
