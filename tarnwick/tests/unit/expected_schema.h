// The Tarnwick wire schema as a plain table: every file, its imports, its messages in
// declaration order with every field, and its enums. The descriptor test holds the
// generated descriptors against it.
#pragma once

#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

namespace vornix::schema_test {

enum class Label { kOptional, kRequired, kRepeated };

struct ExpectedField {
  std::string_view name;
  int number;
  Label label;
  // Scalar type name as written in a schema ("int32", "bytes"), else the message or enum name.
  std::string_view type;
  // Empty when the field declares no default of its own.
  std::string_view explicit_default = {};
};

struct ExpectedMessage {
  std::string_view name;
  std::vector<ExpectedField> fields;
};

struct ExpectedEnum {
  std::string_view name;
  std::vector<std::pair<std::string_view, int>> values;
};

struct ExpectedFile {
  std::string_view name;
  std::vector<std::string_view> imports;
  std::vector<ExpectedMessage> messages;
  std::vector<ExpectedEnum> enums;
};

const std::vector<ExpectedFile>& ExpectedSchema();

inline void PrintTo(Label label, std::ostream* out) {
  *out << (label == Label::kRequired   ? "required"
           : label == Label::kRepeated ? "repeated"
                                       : "optional");
}

// Names a file in test output instead of dumping its bytes.
inline void PrintTo(const ExpectedFile& file, std::ostream* out) { *out << file.name; }

}  // namespace vornix::schema_test
