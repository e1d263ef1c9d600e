// Holds the generated descriptors against the typed schema table: a wrong field number,
// label, type, default or declaration order in a schema file shows up here.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "broadcasts.pb.h"
#include "expected_schema.h"
#include "model.pb.h"
#include "protocol.pb.h"
#include "protocol_responses.pb.h"

namespace vornix::schema_test {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Required is checked before repeated; any field that is neither reads as optional.
Label LabelOf(const FieldDescriptor& field) {
  if (field.is_required()) return Label::kRequired;
  if (field.is_repeated()) return Label::kRepeated;
  return Label::kOptional;
}

// Message and enum fields compare by fully qualified type name, scalar fields by protobuf's type
// name such as int32.
std::string TypeOf(const FieldDescriptor& field) {
  if (field.message_type() != nullptr) return field.message_type()->full_name();
  if (field.enum_type() != nullptr) return field.enum_type()->full_name();
  return FieldDescriptor::TypeName(field.type());
}

// Fields without an explicit default give an empty string, which the table must match.
std::string ExplicitDefaultOf(const FieldDescriptor& field) {
  if (!field.has_default_value()) return {};
  // Only int32 and enum defaults are rendered; any other type yields a marker string that appears
  // in the failure message.
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(field.default_value_int32());
    case FieldDescriptor::CPPTYPE_ENUM:
      return field.default_value_enum()->name();
    default:
      return "<default of an unexpected type>";
  }
}

// The generated file of each schema, reached through one of its messages so that the
// linker keeps its registration.
const FileDescriptor* GeneratedFile(std::string_view name) {
  for (const FileDescriptor* file :
       {EnvParam::descriptor()->file(), CompositeRequest::descriptor()->file(),
        CompositeResponse::descriptor()->file(), CompositeBroadcast::descriptor()->file()}) {
    // Names not among these four files give nullptr, which the test asserts against.
    if (file->name() == name) return file;
  }
  return nullptr;
}

void ExpectFields(const Descriptor& message, const ExpectedMessage& expected) {
  // ASSERT keeps expected.fields[i] in range below; comparing by index also checks declaration
  // order.
  ASSERT_EQ(message.field_count(), static_cast<int>(expected.fields.size()));
  for (int i = 0; i < message.field_count(); ++i) {
    const FieldDescriptor& field = *message.field(i);
    const ExpectedField& want = expected.fields[i];
    // Names the field in every failure inside this loop.
    SCOPED_TRACE("field " + std::string(want.name));
    EXPECT_EQ(field.name(), want.name);
    EXPECT_EQ(field.number(), want.number);
    EXPECT_EQ(LabelOf(field), want.label);
    EXPECT_EQ(TypeOf(field), want.type);
    EXPECT_EQ(ExplicitDefaultOf(field), want.explicit_default);
  }
}

void ExpectEnum(const EnumDescriptor& actual, const ExpectedEnum& expected) {
  EXPECT_EQ(actual.name(), expected.name);
  // ASSERT keeps expected.values[i] in range below.
  ASSERT_EQ(actual.value_count(), static_cast<int>(expected.values.size()));
  for (int i = 0; i < actual.value_count(); ++i) {
    EXPECT_EQ(actual.value(i)->name(), expected.values[i].first);
    EXPECT_EQ(actual.value(i)->number(), expected.values[i].second);
  }
}

class SchemaFile : public testing::TestWithParam<ExpectedFile> {};

TEST_P(SchemaFile, MatchesTable) {
  const ExpectedFile& expected = GetParam();
  const FileDescriptor* file = GeneratedFile(expected.name);
  ASSERT_NE(file, nullptr);
  // Every schema file is expected to be proto2 with no package, services or extensions.
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(file->package(), "");
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);

  // Imports are compared by index, so their order in the schema file matters.
  ASSERT_EQ(file->dependency_count(), static_cast<int>(expected.imports.size()));
  for (int i = 0; i < file->dependency_count(); ++i) {
    EXPECT_EQ(file->dependency(i)->name(), expected.imports[i]);
  }

  ASSERT_EQ(file->message_type_count(), static_cast<int>(expected.messages.size()));
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor& message = *file->message_type(i);
    SCOPED_TRACE("message " + std::string(expected.messages[i].name));
    // ASSERT stops at a misnamed or misordered message instead of comparing its fields against
    // another table entry.
    ASSERT_EQ(message.name(), expected.messages[i].name);
    // The table has no room for nested types, enums or oneofs, so each message must declare none.
    EXPECT_EQ(message.nested_type_count(), 0);
    EXPECT_EQ(message.enum_type_count(), 0);
    EXPECT_EQ(message.oneof_decl_count(), 0);
    ExpectFields(message, expected.messages[i]);
  }

  ASSERT_EQ(file->enum_type_count(), static_cast<int>(expected.enums.size()));
  for (int i = 0; i < file->enum_type_count(); ++i) {
    ExpectEnum(*file->enum_type(i), expected.enums[i]);
  }
}

// One test per ExpectedFile; the name is the file name up to its first dot, for example
// protocol.proto gives protocol, since test names cannot contain dots.
INSTANTIATE_TEST_SUITE_P(Tarnwick, SchemaFile, testing::ValuesIn(ExpectedSchema()),
                         [](const testing::TestParamInfo<ExpectedFile>& info) {
                           std::string name(info.param.name);
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace vornix::schema_test
