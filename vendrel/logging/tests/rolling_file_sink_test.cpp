/*
 * Tests RollingFileSink in a fresh temporary directory per test: appending across sink instances
 * with mode 0600, rotation into numbered archives, and refusal of a symbolic link, a hard-linked
 * file and a FIFO in the log file's place.
 */
#include "logging/rolling_file_sink.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace vendrel::logging {
namespace {

namespace fs = std::filesystem;

class RollingFileSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep concurrent runs and tests from sharing a directory.
        directory_ = fs::temp_directory_path() / ("vendrel-sink-" + std::to_string(::getpid()) + "-"
                                                  + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers of an earlier run before creating the directory anew.
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    static LogDirectory open_directory(const fs::path& path)
    {
        // The descriptor's ownership passes to LogDirectory, which closes it.
        return LogDirectory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
    }

    // A logger writing bare messages to the sink.
    spdlog::logger make_logger(std::uintmax_t limit, int archives)
    {
        auto sink = std::make_shared<RollingFileSink>(open_directory(directory_), limit, archives);
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
        // The returned logger holds the sink, so a temporary logger closes its file when the
        // statement ends.
        return spdlog::logger("test", sink);
    }

    std::string read(const std::string& name) const
    {
        std::ifstream in(directory_ / name);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    fs::path directory_;
};

TEST_F(RollingFileSinkTest, AppendsToAnExistingFileWithPrivateMode)
{
    // Two separate sinks: the second reopens the file and appends after the first record.
    make_logger(1000, 3).error("first");
    make_logger(1000, 3).error("second");
    EXPECT_EQ(read("vendrel.log"), "first\nsecond\n");
    struct stat status {};
    ASSERT_EQ(::stat((directory_ / "vendrel.log").c_str(), &status), 0);
    // 0600 comes from the mode given to openat; a umask can only clear bits from it.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(RollingFileSinkTest, RollsPastTheLimitIntoNumberedArchives)
{
    auto logger = make_logger(10, 3);
    // Each record is 6 bytes: the second one takes the file past 10 bytes and rolls it.
    for (const auto* record : {"aaaaa", "bbbbb", "ccccc", "ddddd", "eeeee", "fffff", "ggggg", "hhhhh", "iiiii"})
        logger.error(record);
    // Rolls follow the 2nd, 4th, 6th and 8th records; at the fourth roll "aaaaa\nbbbbb\n" in
    // vendrel.2.log is removed and the others move up one index.
    EXPECT_EQ(read("vendrel.log"), "iiiii\n");
    EXPECT_EQ(read("vendrel.0.log"), "ggggg\nhhhhh\n");
    EXPECT_EQ(read("vendrel.1.log"), "eeeee\nfffff\n");
    EXPECT_EQ(read("vendrel.2.log"), "ccccc\nddddd\n");
    EXPECT_FALSE(fs::exists(directory_ / "vendrel.3.log"));
}

TEST_F(RollingFileSinkTest, ALinkInPlaceOfTheLogFileIsNotFollowed)
{
    const auto target = directory_ / "target";
    std::ofstream(target) << "kept";
    fs::create_symlink(target, directory_ / "vendrel.log");
    // O_NOFOLLOW makes openat fail on the link, so std::system_error comes from the open and the
    // target stays untouched.
    EXPECT_THROW(RollingFileSink(open_directory(directory_)), std::system_error);
    EXPECT_EQ(read("target"), "kept");
}

TEST_F(RollingFileSinkTest, ALogFileWithAnotherHardLinkIsRefused)
{
    std::ofstream(directory_ / "elsewhere") << "kept";
    fs::create_hard_link(directory_ / "elsewhere", directory_ / "vendrel.log");
    // The open succeeds, but the link count of 2 fails file_fault, hence std::runtime_error.
    EXPECT_THROW(RollingFileSink(open_directory(directory_)), std::runtime_error);
    EXPECT_EQ(read("elsewhere"), "kept");
}

TEST_F(RollingFileSinkTest, AFifoInPlaceOfTheLogFileIsRefusedWithoutBlocking)
{
    ASSERT_EQ(::mkfifo((directory_ / "vendrel.log").c_str(), 0600), 0);
    // A non-blocking open for writing of a FIFO without a reader fails at once with ENXIO, so the
    // sink throws std::system_error instead of hanging.
    EXPECT_THROW(RollingFileSink(open_directory(directory_)), std::system_error);
}

} // namespace
} // namespace vendrel::logging
