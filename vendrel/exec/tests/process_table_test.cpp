/*
 * Checks process inspection: ProcessTable::snapshot and find read this test process's parent,
 * state, executable, directory, command line, environment and name from /proc; read_whole_file
 * gives nullopt when a file is missing or unreadable; state_from_letter maps state letters; and
 * send_signal refuses pids outside the positive pid_t range.
 */
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "exec/process_table.hpp"

namespace vendrel::exec {
namespace {

TEST(ProcessTable, SnapshotHoldsThisProcessWithItsFacts)
{
    const auto table = ProcessTable::snapshot();
    // The table is keyed by unsigned 32-bit pids, hence the cast.
    const auto* self = table.find(static_cast<std::uint32_t>(getpid()));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->parent, static_cast<std::uint32_t>(getppid()));
    EXPECT_EQ(self->state, ProcessState::Run);
    EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(self->current_dir, std::filesystem::current_path().string());
    ASSERT_FALSE(self->command_line.empty());
    EXPECT_FALSE(self->environment.empty());
    // The name is the executable's base name cut to 15 characters, the kernel's limit for a
    // command name.
    EXPECT_EQ(self->name, self->executable.substr(self->executable.rfind('/') + 1).substr(0, 15));
}

// A read that fails after the file opened (as a process's /proc file fails once the process has
// ended) gives no content rather than throwing out of the snapshot.
TEST(ProcessTable, FileThatFailsToReadHasNoContent)
{
    const auto file = std::filesystem::temp_directory_path() / ("process-table-test-" + std::to_string(getpid()));
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("content", out);
        std::fclose(out);
    }
    EXPECT_EQ(read_whole_file(file), "content");
    std::filesystem::remove(file);
    EXPECT_EQ(read_whole_file(file), std::nullopt);
    EXPECT_EQ(read_whole_file(std::filesystem::temp_directory_path()), std::nullopt); // opens, fails to read
}

TEST(ProcessTable, UnknownPidIsAbsent)
{
    EXPECT_EQ(ProcessTable::snapshot().find(UINT32_MAX), nullptr);
    // There is no /proc entry for pid 0.
    EXPECT_EQ(read_process(0), std::nullopt);
}

TEST(ProcessTable, StateLettersMapToStates)
{
    // Letters without a mapping, such as 'I' and NUL, give Unknown.
    const std::vector<std::pair<char, ProcessState>> cases = {
        {'D', ProcessState::Idle},
        {'R', ProcessState::Run},
        {'S', ProcessState::Sleep},
        {'T', ProcessState::Stop},
        {'Z', ProcessState::Zombie},
        {'t', ProcessState::Tracing},
        {'X', ProcessState::Dead},
        {'x', ProcessState::Dead},
        {'K', ProcessState::Wakekill},
        {'W', ProcessState::Waking},
        {'P', ProcessState::Parked},
        {'I', ProcessState::Unknown},
        {'\0', ProcessState::Unknown},
    };
    for (const auto& [letter, state] : cases) EXPECT_EQ(state_from_letter(letter), state) << letter;
}

// 4294967295 as a pid_t is -1: kill(2) would signal every process.
TEST(ProcessTable, PidsBeyondTheRangeAreNeverSignalled)
{
    EXPECT_FALSE(send_signal(UINT32_MAX, 0));
    // This value wraps to a negative pid_t, which kill would treat as a process group.
    EXPECT_FALSE(send_signal(static_cast<std::uint32_t>(INT_MAX) + 1, 0));
    // A pid of 0 would signal the caller's whole process group.
    EXPECT_FALSE(send_signal(0, 0));
    // Signal 0 only checks that the process exists and may be signalled.
    EXPECT_TRUE(send_signal(static_cast<std::uint32_t>(getpid()), 0));
}

} // namespace
} // namespace vendrel::exec
