/*
 * Tests the file operations copy_file, move_file, set_executable, create_directory_all,
 * delete_path and read_symlink_absolute on real files. Each test works in a directory of its own
 * under the system's temporary directory, created in SetUp and removed in TearDown. The helpers
 * write a file with a given content and mode, and read back its content or its permission bits.
 * The cases target links, existing targets and the OpenMode variants, and check both the result
 * and what is left on disk.
 */
#include "apis/fs_operations.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace vendrel::apis {
namespace {

namespace fs = std::filesystem;

class FsOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep concurrent runs and separate tests apart; any
        // directory left by an earlier run is removed first.
        root_ = fs::temp_directory_path() / ("fs-operations-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path write(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        fs::path file = root_ / name;
        std::ofstream(file) << content;
        ::chmod(file.c_str(), mode);
        return file;
    }

    static std::string read(const fs::path& file)
    {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static mode_t mode_of(const fs::path& file)
    {
        struct stat status {};
        ::stat(file.c_str(), &status);
        // Keeps the setuid, setgid and sticky bits as well as the permissions.
        return status.st_mode & 07777;
    }

    fs::path root_;
};

TEST_F(FsOperationsTest, CopyOntoItselfFailsAndKeepsTheContent)
{
    fs::path source = write("a", "precious");
    fs::create_hard_link(source, root_ / "hard");
    fs::create_symlink(source, root_ / "soft");
    // The source is reached as itself, through a hard link and through a symlink; each copy must
    // be refused as the same file before the content is touched.
    for (const fs::path& target : {source, root_ / "hard", root_ / "soft"}) {
        for (OpenMode mode : {OpenMode::Create, OpenMode::Existing}) {
            auto copied = copy_file(source, target, mode);
            ASSERT_FALSE(copied) << target;
            EXPECT_EQ(copied.error(), make_error_code(PlainIoError::SameFile));
            EXPECT_EQ(read(source), "precious");
        }
    }
}

TEST_F(FsOperationsTest, CopyCarriesContentAndPermissionBits)
{
    fs::path source = write("a", "content", 0751);
    ASSERT_TRUE(copy_file(source, root_ / "b", OpenMode::New));
    EXPECT_EQ(read(root_ / "b"), "content");
    // The copy gets exactly the source's bits, 0751.
    EXPECT_EQ(mode_of(root_ / "b"), 0751u);

    write("c", "a much longer old content");
    // The old content is longer than the new, so reading back only "content" shows the target was
    // truncated.
    ASSERT_TRUE(copy_file(source, root_ / "c", OpenMode::Existing));
    EXPECT_EQ(read(root_ / "c"), "content");
}

TEST_F(FsOperationsTest, CopyNewNeverWritesThroughADanglingLink)
{
    fs::path source = write("a", "content");
    fs::create_symlink(root_ / "elsewhere", root_ / "dangling");
    // A dangling link counts as existing for New, and the file it points to must not be created.
    auto copied = copy_file(source, root_ / "dangling", OpenMode::New);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), std::errc::file_exists);
    EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST_F(FsOperationsTest, CopyOfADirectoryFailsBeforeTouchingTheTarget)
{
    fs::create_directory(root_ / "dir");
    write("target", "kept");
    // The directory is refused before the target is opened, so the target keeps its content.
    auto copied = copy_file(root_ / "dir", root_ / "target", OpenMode::Create);
    ASSERT_FALSE(copied);
    EXPECT_EQ(read(root_ / "target"), "kept");
}

TEST_F(FsOperationsTest, MoveNewOntoAnotherNameOfTheSameFileSucceeds)
{
    fs::path source = write("a", "x");
    fs::create_hard_link(source, root_ / "b");
    // New succeeds onto another name of the same file, but fails onto a different existing file
    // and leaves it unchanged.
    EXPECT_TRUE(move_file(source, root_ / "b", OpenMode::New));

    write("c", "other");
    auto moved = move_file(root_ / "b", root_ / "c", OpenMode::New);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), make_error_code(PlainIoError::AlreadyExists));
    EXPECT_EQ(read(root_ / "c"), "other");
}

TEST_F(FsOperationsTest, SetExecutableAddsOrClearsTheBits)
{
    struct Case {
        mode_t before;
        bool executable;
        mode_t after;
    };
    // Making a file executable adds execute for owner, group and others; clearing removes those
    // bits and the setuid and sticky bits too.
    for (const Case& c : std::vector<Case> {
             {0644, true, 0755},
             {04755, false, 0644},
             {0600, true, 0711},
             {01777, false, 0666},
         }) {
        fs::path file = write("f", "", c.before);
        ::chmod(file.c_str(), c.before);
        ASSERT_TRUE(set_executable(file, c.executable));
        EXPECT_EQ(mode_of(file), c.after) << std::oct << c.before;
    }
}

TEST_F(FsOperationsTest, CreateDirectoryAllTakesExistingDirectoriesButNotFiles)
{
    EXPECT_TRUE(create_directory_all(root_ / "x" / "y" / "z"));
    EXPECT_TRUE(fs::is_directory(root_ / "x" / "y" / "z"));
    // An existing directory counts as success.
    EXPECT_TRUE(create_directory_all(root_ / "x"));

    write("file", "");
    auto onto_file = create_directory_all(root_ / "file");
    ASSERT_FALSE(onto_file);
    // An existing file is refused with file_exists, and so is any path below it.
    EXPECT_EQ(onto_file.error(), std::errc::file_exists);
    EXPECT_FALSE(create_directory_all(root_ / "file" / "below"));
}

TEST_F(FsOperationsTest, DeleteRemovesALinkButNotItsTarget)
{
    fs::create_directory(root_ / "dir");
    write("dir/kept", "");
    fs::create_directory_symlink(root_ / "dir", root_ / "link");
    fs::create_symlink(root_ / "missing", root_ / "dangling");

    // Deleting a link to a directory removes only the link; the directory's file remains.
    EXPECT_TRUE(delete_path(root_ / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link")));
    EXPECT_TRUE(fs::exists(root_ / "dir" / "kept"));

    EXPECT_TRUE(delete_path(root_ / "dangling"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "dangling")));

    // A real directory is removed with its content.
    EXPECT_TRUE(delete_path(root_ / "dir"));
    EXPECT_FALSE(fs::exists(root_ / "dir"));
}

TEST_F(FsOperationsTest, ReadSymlinkJoinsARelativeTargetWithTheLinkDirectory)
{
    fs::create_symlink("../x", root_ / "rel");
    fs::create_symlink("/abs/y", root_ / "abs");
    // A relative target is joined to the link's directory as it stands, without resolving "..",
    // while an absolute target comes back unchanged.
    EXPECT_EQ(*read_symlink_absolute(root_ / "rel"), root_ / "../x");
    EXPECT_EQ(*read_symlink_absolute(root_ / "abs"), fs::path("/abs/y"));
}

} // namespace
} // namespace vendrel::apis
