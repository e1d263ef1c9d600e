// The value store and the value converter, with real values of a debuggee's globals, read from
// its executable without running it.
#include <gtest/gtest.h>
#include <lldb/API/LLDB.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "session/ModelConverters.h"
#include "session/ValueStore.h"

namespace {

using vornix::ValueStore;

class DebuggeeGlobals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lldb::SBDebugger::Initialize(); }
  static void TearDownTestSuite() { lldb::SBDebugger::Terminate(); }
  void SetUp() override {
    debugger = lldb::SBDebugger::Create(false);
    target = debugger.CreateTarget(STEPPING_PROGRAM);
    ASSERT_TRUE(target.IsValid());
  }
  void TearDown() override { lldb::SBDebugger::Destroy(debugger); }

  lldb::SBValue Global(const char* name) {
    lldb::SBValue value = target.FindFirstGlobalVariable(name);
    EXPECT_TRUE(value.IsValid()) << name;
    return value;
  }

  lldb::SBDebugger debugger;
  lldb::SBTarget target;
};

TEST_F(DebuggeeGlobals, IdsCountUpFromZeroAndFindTheirValues) {
  ValueStore store;
  EXPECT_EQ(store.Store(Global("numbers")), 0);
  EXPECT_EQ(store.Store(Global("global_counter")), 1);
  EXPECT_STREQ(store.Find(0).GetName(), "numbers");
  EXPECT_STREQ(store.Find(1).GetName(), "global_counter");
  EXPECT_FALSE(store.Find(2).IsValid());
  EXPECT_FALSE(store.Find(-1).IsValid());
}

TEST_F(DebuggeeGlobals, ClearingForgetsValuesButNotTheCount) {
  ValueStore store;
  store.Store(Global("numbers"));
  store.Store(Global("numbers"));
  store.Clear();
  EXPECT_FALSE(store.Find(0).IsValid());
  EXPECT_FALSE(store.Find(1).IsValid());
  EXPECT_EQ(store.Store(Global("global_counter")), 2);
  EXPECT_FALSE(store.Find(0).IsValid());
  EXPECT_STREQ(store.Find(2).GetName(), "global_counter");
}

// The request worker stores while the listener thread clears: every id is handed out once, and a
// value is either found under its id or cleared, never found under another id.
TEST_F(DebuggeeGlobals, StoringWhileAnotherThreadClearsHandsOutEveryIdOnce) {
  constexpr int kValues = 2000;
  ValueStore store;
  lldb::SBValue numbers = Global("numbers");
  lldb::SBValue counter = Global("global_counter");
  std::atomic<bool> storing{true};
  std::thread clearer([&] {
    while (storing) {
      store.Clear();
    }
  });
  std::vector<int32_t> ids;
  for (int index = 0; index < kValues; ++index) {
    const bool even = index % 2 == 0;
    const int32_t id = store.Store(even ? numbers : counter);
    ids.push_back(id);
    lldb::SBValue found = store.Find(id);
    if (found.IsValid()) {
      EXPECT_STREQ(found.GetName(), even ? "numbers" : "global_counter");
    }
  }
  storing = false;
  clearer.join();
  std::vector<int32_t> expected(kValues);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(ids, expected);
}

TEST_F(DebuggeeGlobals, ConvertedValuesCarryIdNamesAndTypeClass) {
  struct Case {
    const char* name;
    const char* type;
    TypeClass type_class;
  };
  for (const Case& expected : {Case{"numbers", "int[4]", TypeClassArray},
                               Case{"global_counter", "int", TypeClassBuiltin},
                               Case{"static_total", "int", TypeClassBuiltin}}) {
    LLDBValue message;
    vornix::ConvertValue(Global(expected.name), 7, message);
    EXPECT_EQ(message.id(), 7);
    EXPECT_EQ(message.name(), expected.name);
    EXPECT_EQ(message.type(), expected.type);
    EXPECT_EQ(message.display_type(), expected.type);
    EXPECT_EQ(message.type_class(), expected.type_class) << expected.name;
  }
}

TEST_F(DebuggeeGlobals, ConvertedStructAndPointer) {
  lldb::SBType point = target.FindFirstType("point");
  ASSERT_TRUE(point.IsValid());
  LLDBValue message;
  vornix::ConvertValue(Global("numbers").Cast(point), 1, message);
  EXPECT_EQ(message.type_class(), TypeClassStruct);
  vornix::ConvertValue(Global("numbers").Cast(point.GetPointerType()), 1, message);
  EXPECT_EQ(message.type_class(), TypeClassPointer);
}

TEST(ConvertValue, InvalidValueHasEmptyTextsAndNoAddress) {
  LLDBValue message;
  vornix::ConvertValue(lldb::SBValue(), 3, message);
  EXPECT_EQ(message.id(), 3);
  EXPECT_EQ(message.name(), "");
  EXPECT_EQ(message.type(), "");
  EXPECT_EQ(message.type_class(), TypeClassOther);
  EXPECT_FALSE(message.has_address());
  EXPECT_TRUE(message.IsInitialized());
}

TEST(TypeClassMapping, OneBitMapsToItsIndexAnythingElseToOtherOrAny) {
  for (uint32_t bit = 0; bit <= 17; ++bit) {
    EXPECT_EQ(vornix::ToSchemaTypeClass(1u << bit), static_cast<TypeClass>(bit)) << bit;
  }
  const std::pair<uint32_t, TypeClass> others[] = {
      {0, TypeClassOther},          {1u << 18, TypeClassOther},  {1u << 31, TypeClassOther},
      {0x3, TypeClassOther},        {0x7FFFFFFF, TypeClassOther}, {0xFFFFFFFF, TypeClassAny},
  };
  for (const auto& [lldb_class, expected] : others) {
    EXPECT_EQ(vornix::ToSchemaTypeClass(lldb_class), expected) << lldb_class;
  }
  EXPECT_EQ(vornix::ToSchemaTypeClass(lldb::eTypeClassStruct), TypeClassStruct);
  EXPECT_EQ(vornix::ToSchemaTypeClass(lldb::eTypeClassVector), TypeClassVector);
}

}  // namespace
