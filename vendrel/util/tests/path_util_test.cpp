/*
 * Tests path_util::canonicalize on a temporary tree: links and ".." are resolved, relative paths
 * are taken from the current folder, and failures come back as error codes.
 */
#include "util/path_util.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vendrel::util {
namespace {

namespace fs = std::filesystem;

TEST(Canonicalize, ResolvesRelativePathsAndLinks)
{
    const auto base = fs::temp_directory_path() / ("vendrel-canon-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "real" / "inner");
    fs::create_directory_symlink(base / "real", base / "link");
    // The temporary folder itself may be reached through a link ($TMPDIR).
    const auto inner = fs::canonical(base) / "real" / "inner";
    EXPECT_EQ(path_util::canonicalize(base / "link" / "inner" / ".." / "inner").value(), inner);

    const auto previous = fs::current_path();
    // The current folder is shared by the whole process, so it is restored before the remaining
    // checks.
    fs::current_path(base / "real");
    EXPECT_EQ(path_util::canonicalize("inner").value(), inner);
    fs::current_path(previous);

    const auto missing = path_util::canonicalize(base / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    // A folder with this name does exist, yet canonicalize reports illegal_byte_sequence for it
    // instead of a path.
    fs::create_directory(base / "\xFF");
    EXPECT_EQ(path_util::canonicalize(base / "\xFF").error(), std::errc::illegal_byte_sequence);
    fs::remove_all(base);
}

} // namespace
} // namespace vendrel::util
