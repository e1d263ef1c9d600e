/*
 * Copies a directory tree without recursion, using a stack of work items. A directory's
 * `FinishDirectory` item is pushed before its entries' `CopyPath` items, so, popped last in first
 * out, it sets the directory's permission bits only after every child has been copied. The first
 * failure, or a terminated lifetime, ends the copy at once. `CopyError` gets its own error
 * category so that special files report a distinct error code.
 */
#include "util/fs_util.hpp"

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vendrel::util::fs_util {

namespace fs = std::filesystem;

namespace {

class CopyErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "copy"; }
    // Every value gets the same message.
    std::string message(int) const override { return "not a regular file or directory"; }
};

// A path still to copy, or a copied directory whose permission bits are still to be set.
struct CopyPath {
    fs::path source;
};
struct FinishDirectory {
    fs::path target;
    fs::perms permissions;
};
using Work = std::variant<CopyPath, FinishDirectory>;

std::error_code last_error()
{
    // Must be called right after the failing call, before anything else can change errno.
    return {errno, std::system_category()};
}

fs::path target_of(const fs::path& path, const fs::path& source, const fs::path& target)
{
    // With source /a, the path /a/b/c maps to target/b/c; /a itself gives ".", which maps to the
    // target itself.
    const auto relative = path.lexically_relative(source);
    return relative == "." ? target : target / relative;
}

// Creates `target` and queues its entries; the permissions come last.
std::error_code copy_directory_entry(const fs::path& path, const fs::path& target, fs::perms permissions,
                                     std::vector<Work>& work)
{
    std::error_code error;
    // `create_directory` returns false without an error when the directory already exists; that is
    // turned into file_exists, so an existing target is refused, not merged.
    if (!fs::create_directory(target, error) && !error)
        error = std::make_error_code(std::errc::file_exists);
    if (error)
        return error;
    // Pushed before the entries, so it is popped only after all of them have been handled.
    work.push_back(FinishDirectory{target, permissions});
    for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error))
        work.push_back(CopyPath{entry->path()});
    return error;
}

} // namespace

std::error_code make_error_code(CopyError error)
{
    // A single static category gives every code the same category address, which error comparison
    // relies on.
    static const CopyErrorCategory category;
    return {static_cast<int>(error), category};
}

boost::system::result<void, std::error_code> copy_directory(const fs::path& source, const fs::path& target,
                                                            const LifetimeHandle& lifetime)
{
    if (!source.is_absolute())
        throw std::logic_error("assertion failed: source_dir.is_absolute()");
    if (!target.is_absolute())
        throw std::logic_error("assertion failed: target_dir.is_absolute()");
    std::vector<Work> work{CopyPath{source}};
    while (!work.empty()) {
        auto next = std::move(work.back());
        work.pop_back();
        // Checked before each item, so a cancelled copy leaves the entries finished so far in
        // place.
        if (lifetime.is_terminated())
            return std::make_error_code(std::errc::operation_canceled);
        if (const auto* finish = std::get_if<FinishDirectory>(&next)) {
            std::error_code error;
            // Replace sets exactly the source's bits; doing it last lets read-only directories
            // receive their children first.
            fs::permissions(finish->target, finish->permissions, fs::perm_options::replace, error);
            if (error)
                return error;
            continue;
        }
        const auto& path = std::get<CopyPath>(next).source;
        struct stat status {};
        // `stat`, not `lstat`: links are followed, and a link to a directory is copied as a
        // directory.
        if (::stat(path.c_str(), &status) != 0)
            return last_error();
        const auto destination = target_of(path, source, target);
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits.
        const auto permissions = static_cast<fs::perms>(status.st_mode & 07777);
        std::error_code error;
        if (S_ISDIR(status.st_mode))
            error = copy_directory_entry(path, destination, permissions, work);
        else if (S_ISREG(status.st_mode))
            fs::copy_file(path, destination, fs::copy_options::overwrite_existing, error);
        else
            error = CopyError::SpecialFile;
        if (error)
            return error;
    }
    return {};
}

} // namespace vendrel::util::fs_util
