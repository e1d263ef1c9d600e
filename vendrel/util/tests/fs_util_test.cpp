/*
 * Tests fs_util::copy_directory on trees built under a per-test folder. Content and permission
 * bits are copied, and links are followed and copied as the folders and files they reach. A
 * read-only tree also copies for an unprivileged user. Failure cases cover an existing target, a
 * dangling link, a FIFO, a terminated Lifetime and relative paths. The fixture creates the folder
 * in SetUp, and TearDown restores owner rights before removing it.
 */
#include "util/fs_util.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vendrel::util {
namespace {

namespace fs = std::filesystem;

// The system's temporary folder when every user may traverse it and all its
// ancestors ($TMPDIR may point into a private folder), else /tmp: one test
// copies the tree as an unprivileged user.
fs::path reachable_by_every_user_temp_dir()
{
    // Canonical, so the walk up the ancestors checks real folders rather than a link the temporary
    // path may go through.
    const auto candidate = fs::canonical(fs::temp_directory_path());
    for (auto folder = candidate;; folder = folder.parent_path()) {
        struct stat status {};
        // A folder that others cannot traverse, or that cannot be stat'ed, sends the tests to /tmp
        // at once.
        if (::stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            return "/tmp";
        // Reaching the root means every ancestor had the others-execute bit.
        if (folder == folder.root_path())
            return candidate;
    }
}

class CopyDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The process id and the test name keep concurrent runs and tests apart, and anything left
        // over at that path is removed first.
        base_ = reachable_by_every_user_temp_dir() / ("vendrel-copy-" + std::to_string(::getpid()) + "-" + test_name);
        fs::remove_all(base_);
        fs::create_directories(source());
        // Opening the base to everyone lets the unprivileged child create the target beside the
        // source.
        fs::permissions(base_, fs::perms::all);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Read-only folders would stop remove_all from deleting their entries, so owner rights are
        // added back to every entry first. Links are skipped because changing their permissions
        // would act on what they point to. Errors are ignored so that a half-built tree is still
        // removed.
        for (auto entry = fs::recursive_directory_iterator(base_, ignored); entry != fs::recursive_directory_iterator();
             entry.increment(ignored))
            if (!entry->is_symlink())
                fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(base_, ignored);
    }

    fs::path source() const { return base_ / "source"; }
    fs::path target() const { return base_ / "target"; }

    static void write(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }
    static std::string read(const fs::path& path)
    {
        std::stringstream content;
        content << std::ifstream(path).rdbuf();
        return content.str();
    }
    static unsigned mode(const fs::path& path)
    {
        struct stat status {};
        ::stat(path.c_str(), &status);
        // Keeps the permission, set-id and sticky bits and drops the file type; if stat fails, the
        // zeroed struct gives 0.
        return status.st_mode & 07777;
    }

    fs::path base_;
};

TEST_F(CopyDirectoryTest, CopiesTheTreeWithContentAndModes)
{
    fs::create_directories(source() / "a" / "b");
    write(source() / "top.txt", "top");
    write(source() / "a" / "b" / "deep.sh", "#!/bin/sh\n");
    fs::permissions(source() / "a" / "b" / "deep.sh", static_cast<fs::perms>(0751));
    fs::permissions(source() / "a", static_cast<fs::perms>(0710));
    fs::create_directory_symlink(source() / "a" / "b", source() / "dir-link");
    fs::create_symlink(source() / "top.txt", source() / "file-link");

    Lifetime lifetime;
    ASSERT_TRUE(fs_util::copy_directory(source(), target(), lifetime).has_value());
    EXPECT_EQ(read(target() / "top.txt"), "top");
    EXPECT_EQ(read(target() / "a" / "b" / "deep.sh"), "#!/bin/sh\n");
    EXPECT_EQ(mode(target() / "a" / "b" / "deep.sh"), 0751u);
    EXPECT_EQ(mode(target() / "a"), 0710u);
    // symlink_status examines the entry itself, so these checks show that each link became a real
    // folder or file in the copy.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target() / "dir-link")));
    EXPECT_EQ(read(target() / "dir-link" / "deep.sh"), "#!/bin/sh\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target() / "file-link")));
    EXPECT_EQ(read(target() / "file-link"), "top");
}

// Root ignores permission bits, so the copy runs as an unprivileged user in a child process.
TEST_F(CopyDirectoryTest, ReadOnlyTreeCopiesForAnUnprivilegedUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    fs::create_directories(source() / "ro" / "inner");
    write(source() / "ro" / "inner" / "file", "content");
    fs::permissions(source() / "ro" / "inner" / "file", static_cast<fs::perms>(0444));
    fs::permissions(source() / "ro" / "inner", static_cast<fs::perms>(0555));
    fs::permissions(source() / "ro", static_cast<fs::perms>(0555));
    fs::permissions(source(), static_cast<fs::perms>(0555));
    // The user switch happens in a forked child, so the test process keeps root for its checks and
    // for TearDown.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped first because the child may no longer change it after setuid. Exit
        // code 2 marks a failed switch and 1 a failed copy, and _exit skips the process's normal
        // exit handling in the child.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        Lifetime lifetime;
        ::_exit(fs_util::copy_directory(source(), target(), lifetime).has_value() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(target() / "ro" / "inner" / "file"), "content");
    // These folders are 0555 even though entries were written into them. A non-root copy can only
    // do that by filling each folder before giving it its read-only mode.
    EXPECT_EQ(mode(target() / "ro" / "inner"), 0555u);
    EXPECT_EQ(mode(target()), 0555u);
}

TEST_F(CopyDirectoryTest, ExistingTargetFailsWithoutCopying)
{
    write(source() / "file", "x");
    fs::create_directory(target());
    Lifetime lifetime;
    const auto copied = fs_util::copy_directory(source(), target(), lifetime);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), std::errc::file_exists);
    // The error comes before anything is written, so the existing target stays empty.
    EXPECT_FALSE(fs::exists(target() / "file"));
}

TEST_F(CopyDirectoryTest, DanglingLinkFails)
{
    fs::create_symlink(base_ / "nowhere", source() / "dangling");
    Lifetime lifetime;
    // Following the link finds nothing, and that error is reported rather than the link being
    // skipped.
    EXPECT_EQ(fs_util::copy_directory(source(), target(), lifetime).error(),
              std::errc::no_such_file_or_directory);
}

TEST_F(CopyDirectoryTest, SpecialFileFailsInsteadOfBlocking)
{
    // Opening a FIFO for reading would wait for a writer that never comes, so the copy must reject
    // it with its own SpecialFile error.
    ASSERT_EQ(::mkfifo((source() / "fifo").c_str(), 0600), 0);
    Lifetime lifetime;
    EXPECT_EQ(fs_util::copy_directory(source(), target(), lifetime).error(),
              make_error_code(fs_util::CopyError::SpecialFile));
}

TEST_F(CopyDirectoryTest, TerminatedLifetimeReportsCancellation)
{
    write(source() / "file", "x");
    Lifetime lifetime;
    // Because the lifetime ended before the call, no work is done and the target folder is never
    // created.
    lifetime.terminate();
    EXPECT_EQ(fs_util::copy_directory(source(), target(), lifetime).error(),
              std::errc::operation_canceled);
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(CopyDirectoryTest, RelativePathsAreAProgrammingError)
{
    Lifetime lifetime;
    // The cast discards the result; either argument being relative is enough to make the call
    // throw.
    EXPECT_THROW(static_cast<void>(fs_util::copy_directory("relative", target(), lifetime)), std::logic_error);
    EXPECT_THROW(static_cast<void>(fs_util::copy_directory(source(), "relative", lifetime)), std::logic_error);
}

} // namespace
} // namespace vendrel::util
