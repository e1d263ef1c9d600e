/*
 * Tests for the filesystem protocol types. They cover reading `OpenMode` from JSON, mapping error
 * codes to `IOError` type and message, and writing `FsResult` as tagged JSON, including where a
 * success's bytes sit in its text. They also cover the `quick_to_write` trait, building
 * `FileAttributes` from a `stat`, and spotting hidden names. Most tests compare the JSON text that
 * `written` serializes with an exact expected string.
 */
#include "apis/fs_types.hpp"
#include "util/fs_util.hpp"

#include "apis/tests/written.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cerrno>

namespace vendrel::apis {
namespace {

namespace json = boost::json;
using test_support::written;

// Folds both outcomes into one string, the debug text of the mode or the reader's error message,
// so accepted and refused inputs share one case table.
std::string open_mode_outcome(const std::string& text)
{
    try {
        return std::string(debug_text(rpc::read_json<OpenMode>(json::parse(text))));
    } catch (const rpc::protocol::JsonReadError& error) {
        return error.what();
    }
}

TEST(FsTypesTest, ReadsOpenModes)
{
    struct Case {
        std::string json;
        std::string outcome;
    };
    // A bare string names a variant, and so does a map with exactly one key. Names match
    // case-sensitively, so "new" is refused. An empty map and a two-key map fail with the same
    // message.
    for (const Case& c : std::vector<Case> {
             {R"("Create")", "Create"},
             {R"("Existing")", "Existing"},
             {R"({"New":null})", "New"},
             {R"("new")", "unknown variant `new`, expected one of `Create`, `Existing`, `New`"},
             {"null", "invalid type: null, expected string or map"},
             {"7", "invalid type: integer `7`, expected string or map"},
             {R"({})", "invalid value: map, expected map with a single key"},
             {R"({"New":null,"Create":null})", "invalid value: map, expected map with a single key"},
         }) {
        EXPECT_EQ(open_mode_outcome(c.json), c.outcome) << c.json;
    }
}

TEST(FsTypesTest, IoErrorMessageCarriesSystemTextAndContext)
{
    // The expected message is the system text with "(os error N)", then ", " and the context when
    // one is given; with no context, nothing is appended.
    IOError missing = io_error_with_context(std::error_code(ENOENT, std::system_category()), "path: /x");
    EXPECT_EQ(missing.type, IOError::Type::FileNotFound);
    EXPECT_EQ(missing.message, "No such file or directory (os error 2), path: /x");

    IOError denied = io_error_with_context(std::error_code(EACCES, std::system_category()), std::nullopt);
    EXPECT_EQ(denied.type, IOError::Type::PermissionDenied);
    EXPECT_EQ(denied.message, "Permission denied (os error 13)");

    // An error code from a category other than the system one still maps to a specific type, and
    // its message comes from that category.
    IOError exists = io_error_with_context(make_error_code(PlainIoError::AlreadyExists), "ctx");
    EXPECT_EQ(exists.type, IOError::Type::FileAlreadyExists);
    EXPECT_EQ(exists.message, "entity already exists, ctx");

    // The copy's own error has the value of EPERM, and is none.
    IOError special = io_error_with_context(make_error_code(util::fs_util::CopyError::SpecialFile), std::nullopt);
    // A code that maps to no specific type falls to `Other`, while its message still comes from
    // its own category.
    EXPECT_EQ(special.type, IOError::Type::Other);
    EXPECT_EQ(special.message, "not a regular file or directory");

    EXPECT_EQ(written(missing),
              R"({"type":"FileNotFound","message":"No such file or directory (os error 2), path: /x"})");
}

TEST(FsTypesTest, ResultsWriteTheirOutcome)
{
    EXPECT_EQ(written(FsResult<bool>(true)), R"({"type":"success","value":true})");
    // The third member is written as "actualHash" in base64: bytes 1,2 give "AQI=".
    IOError mismatch {IOError::Type::FileHashMismatch, "File changed on disk", rpc::protocol::Base64({1, 2})};
    EXPECT_EQ(written(FsResult<bool>(mismatch)),
              R"({"type":"failure","error":{"type":"FileHashMismatch","message":"File changed on disk","actualHash":"AQI="}})");
}

// A success's bytes go out inside the text its value would have; a failure has no bytes.
TEST(FsTypesTest, ResultBytesSitWhereTheirValueWould)
{
    using Codec = rpc::JsonCodec<FsResult<rpc::protocol::Base64>>;
    FsResult<rpc::protocol::Base64> success(rpc::protocol::Base64({1, 2, 3, 4}));
    const std::string value = written(success);
    const auto content = Codec::byte_content(success);
    ASSERT_TRUE(content.has_value());
    // Joining `before`, the quoted base64 and `after` must rebuild the whole written text exactly;
    // for bytes 1,2,3,4 the quoted part is "AQIDBA==".
    EXPECT_EQ(std::string(content->before) + '"' + content->bytes.encode() + '"' + std::string(content->after), value);

    FsResult<rpc::protocol::Base64> failure(IOError {IOError::Type::FileNotFound, "gone", {}});
    EXPECT_FALSE(Codec::byte_content(failure).has_value());
}

TEST(FsTypesTest, SingleResultsAreQuickToWriteAndListingsAreNot)
{
    // These are compile-time constants: results holding one value count as quick to write, and a
    // result holding a listing does not.
    EXPECT_TRUE(rpc::quick_to_write<FsResult<FileAttributes>>);
    EXPECT_TRUE(rpc::quick_to_write<FsResult<rpc::Unit>>);
    EXPECT_FALSE(rpc::quick_to_write<FsResult<std::vector<FileInfo>>>);
}

TEST(FsTypesTest, AttributesWriteOnlyTheFlagsThatAreSet)
{
    // Mode 0444 has no write bits, so isReadonly is true. An mtime of 12 s and 345678901 ns gives
    // lastModified 12345, milliseconds with the rest truncated. Flags that are false are absent
    // from the text.
    struct stat status {};
    status.st_mode = S_IFREG | 0444;
    status.st_size = 0;
    status.st_mtim = {12, 345'678'901};
    EXPECT_EQ(written(FileAttributes::from_metadata(status, false)),
              R"({"isReadonly":true,"caseSensitivity":true,"length":0,"lastModified":12345})");

    status.st_mode = S_IFIFO | 0644;
    // A negative mtime is expected to become 0. Mode 0644 has an owner write bit, so the entry is
    // not readonly. A FIFO counts as special, and the second argument sets is_hidden.
    status.st_mtim = {-5, 0};
    FileAttributes fifo = FileAttributes::from_metadata(status, true);
    EXPECT_TRUE(fifo.is_special);
    EXPECT_TRUE(fifo.is_hidden);
    EXPECT_FALSE(fifo.is_readonly);
    EXPECT_EQ(fifo.last_modified, 0u);
}

TEST(FsTypesTest, HiddenNamesBeginWithAFullStop)
{
    // The last real component decides: trailing slashes and "." components are skipped, ".." is
    // not hidden, the root has no name, and a name holding a byte that is not valid UTF-8 is not
    // hidden.
    EXPECT_TRUE(is_hidden_name("/a/.git"));
    EXPECT_FALSE(is_hidden_name("/a/b.txt"));
    EXPECT_FALSE(is_hidden_name("/a/.."));
    EXPECT_TRUE(is_hidden_name("/a/.hdir/"));
    EXPECT_TRUE(is_hidden_name("/a/.hdir/."));
    EXPECT_TRUE(is_hidden_name("/a/.hdir//./"));
    EXPECT_FALSE(is_hidden_name("/"));
    EXPECT_FALSE(is_hidden_name("/a/.\xff"));
}

} // namespace
} // namespace vendrel::apis
