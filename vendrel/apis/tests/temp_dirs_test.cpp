/*
 * Tests `TempDirs`, which creates private directories under TMPDIR and deletes them all when
 * disposed. The fixture points TMPDIR at a fresh parent directory for each test and removes it
 * afterwards, so a test can check that nothing is left in it.
 */
#include "apis/temp_dirs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

namespace vendrel::apis {
namespace {

namespace fs = std::filesystem;

class TempDirsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep the parent apart across test processes running at once
        // and across tests.
        parent_ = fs::temp_directory_path() / ("temp-dirs-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(parent_);
        ::setenv("TMPDIR", parent_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("TMPDIR");
        fs::remove_all(parent_);
    }

    // This is constructed before `SetUp` changes TMPDIR, so the test passes only if TMPDIR is read
    // when `create` runs.
    TempDirs temp_dirs_;
    fs::path parent_;
};

TEST_F(TempDirsTest, CreatesPrivateUniquelyNamedDirectoriesUnderTmpdir)
{
    fs::path first = *temp_dirs_.create();
    fs::path second = *temp_dirs_.create();
    EXPECT_NE(first, second);
    for (const fs::path& dir : {first, second}) {
        EXPECT_EQ(dir.parent_path(), parent_);
        // The names are "quenlo-" plus 20 characters drawn from a-z and 2-7, and the mode must be
        // exactly 0700.
        EXPECT_TRUE(std::regex_match(dir.filename().native(), std::regex("quenlo-[a-z2-7]{20}")));
        struct stat status {};
        ASSERT_EQ(::stat(dir.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
}

TEST_F(TempDirsTest, DisposalDeletesTreesOnceAndRefusesLaterCreations)
{
    fs::path dir = *temp_dirs_.create();
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "sub" / "file") << "x";
    // One directory is removed before disposal, so `dispose` must cope with an entry that is
    // already gone; afterwards the parent must be empty.
    fs::remove(*temp_dirs_.create());

    temp_dirs_.dispose();
    EXPECT_FALSE(fs::exists(dir));

    // A second dispose is accepted quietly, and any create after disposal returns an error instead
    // of a directory.
    temp_dirs_.dispose();
    auto refused = temp_dirs_.create();
    ASSERT_FALSE(refused);
    EXPECT_EQ(io_error_text(refused.error()), "this TempDirs is already disposed");
    EXPECT_EQ(std::distance(fs::directory_iterator(parent_), fs::directory_iterator()), 0);
}

} // namespace
} // namespace vendrel::apis
