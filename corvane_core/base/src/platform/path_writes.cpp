// Writing where the guard lets tools read: a file opened for writing, a
// folder made, a name removed or moved, each in a folder opened without
// following a link and checked like a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "corvane/platform/path_guard.hpp"
#include "path_checks.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using path_checks::absolute_of;
using path_checks::Descriptor;
using path_checks::kChanged;
using path_checks::name_refusal;
using path_checks::refusal;
using path_checks::system_error;

// A name to write or remove: the folder it is in (resolved), the name itself
// and the two joined.
struct Placed {
    fs::path folder;
    std::string name;
    fs::path path;
};

// Where `text` lies for a change: its folder resolved, links followed; with
// `follow_last`, a whole path that exists is resolved, its last name too.
// Checked by name, as given and as resolved.
Result<Placed, GuardedReadError> place(std::string_view text, const PathRules& rules, bool follow_last) {
    if (text.find('\0') != std::string_view::npos) return Err{refusal("it holds a NUL byte")};
    fs::path absolute = absolute_of(fs::path(std::string(text)));
    if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
    if (auto why = path_checks::given_refusal(absolute)) return Err{refusal(*why)};
    char buf[PATH_MAX];
    if (follow_last && ::realpath(absolute.c_str(), buf) != nullptr) {
        const fs::path resolved(buf);
        if (auto why = name_refusal(resolved, rules)) return Err{refusal(*why)};
        if (resolved == resolved.root_path()) return Err{system_error(EISDIR)};
        return Placed{resolved.parent_path(), resolved.filename().string(), resolved};
    }
    const fs::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..") return Err{system_error(EISDIR)};
    if (::realpath(absolute.parent_path().c_str(), buf) == nullptr) {
        const int code = errno;
        // Whether a folder outside the allowed directories exists is no business of the caller's.
        if (auto why = name_refusal(absolute, rules)) return Err{refusal(*why)};
        return Err{system_error(code)};
    }
    const fs::path folder(buf);
    fs::path path = folder / name;
    if (auto why = name_refusal(path, rules)) return Err{refusal(*why)};
    return Placed{folder, name.string(), std::move(path)};
}

// The folder of a placed name, opened without following a link and checked.
Result<int, GuardedReadError> open_folder(const Placed& placed, const PathRules& rules) {
    struct stat st {};
    fs::path opened;
    auto fd = path_checks::open_checked(placed.folder, rules, true, st, opened);
    if (!fd) return Err{std::move(fd.error())};
    Descriptor held(*fd);
    if (opened != placed.folder) return Err{refusal(kChanged)};
    return held.release();
}

// Why what a name in an opened folder leads to may not change, by what it
// is; nothing for a name that is missing or neither a file nor a folder.
std::optional<GuardedReadError> existing_refusal(int folder, const Placed& placed, const PathRules& rules,
                                                 bool must_exist) {
    struct stat st {};
    if (::fstatat(folder, placed.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && !must_exist) return std::nullopt;
        return system_error(errno);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    if (auto why = path_checks::identity_refusal(st, placed.path, rules)) return refusal(*why);
    return std::nullopt;
}

}  // namespace

Result<GuardedFile, GuardedReadError> open_permitted_for_writing(std::string_view text, const PathRules& rules,
                                                                 WriteMode mode) {
    auto placed = place(text, rules, true);
    if (!placed) return Err{std::move(placed.error())};
    auto folder = open_folder(*placed, rules);
    if (!folder) return Err{std::move(folder.error())};
    const Descriptor dir(*folder);
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    if (mode.create) flags |= O_CREAT;
    if (mode.exclusive) flags |= O_CREAT | O_EXCL;
    if (mode.append) flags |= O_APPEND;
    Descriptor fd(::openat(dir.get(), placed->name.c_str(), flags, mode.private_file ? 0600 : 0666));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ELOOP) return Err{refusal(kChanged)};
        if (code == ENXIO) return Err{refusal("it is not a regular file")};  // a pipe nobody reads
        return Err{system_error(code)};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err{system_error(errno)};
    if (!S_ISREG(st.st_mode)) return Err{refusal("it is not a regular file")};
    if (auto why = path_checks::identity_refusal(st, placed->path, rules)) return Err{refusal(*why)};
    if (mode.truncate) {
        if (::ftruncate(fd.get(), 0) != 0) return Err{system_error(errno)};
        st.st_size = 0;
    }
    return GuardedFileMaker::make(fd.release(), std::move(placed->path), st);
}

Result<void, GuardedReadError> make_permitted_dir(std::string_view text, const PathRules& rules) {
    auto placed = place(text, rules, true);
    if (!placed) return Err{std::move(placed.error())};
    auto folder = open_folder(*placed, rules);
    if (!folder) return Err{std::move(folder.error())};
    const Descriptor dir(*folder);
    if (::mkdirat(dir.get(), placed->name.c_str(), 0777) == 0) return {};
    const int code = errno;
    struct stat st {};
    if (code == EEXIST && ::fstatat(dir.get(), placed->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        return {};
    return Err{system_error(code)};
}

Result<void, GuardedReadError> remove_permitted(std::string_view text, const PathRules& rules, bool folder_only) {
    auto placed = place(text, rules, false);
    if (!placed) return Err{std::move(placed.error())};
    auto folder = open_folder(*placed, rules);
    if (!folder) return Err{std::move(folder.error())};
    const Descriptor dir(*folder);
    if (auto why = existing_refusal(dir.get(), *placed, rules, true)) return Err{std::move(*why)};
    if (::unlinkat(dir.get(), placed->name.c_str(), folder_only ? AT_REMOVEDIR : 0) != 0)
        return Err{system_error(errno)};
    return {};
}

Result<void, GuardedReadError> rename_permitted(std::string_view from, std::string_view to, const PathRules& rules) {
    auto source = place(from, rules, false);
    if (!source) return Err{std::move(source.error())};
    auto target = place(to, rules, false);
    if (!target) return Err{std::move(target.error())};
    auto source_folder = open_folder(*source, rules);
    if (!source_folder) return Err{std::move(source_folder.error())};
    const Descriptor source_dir(*source_folder);
    auto target_folder = open_folder(*target, rules);
    if (!target_folder) return Err{std::move(target_folder.error())};
    const Descriptor target_dir(*target_folder);
    if (auto why = existing_refusal(source_dir.get(), *source, rules, true)) return Err{std::move(*why)};
    if (auto why = existing_refusal(target_dir.get(), *target, rules, false)) return Err{std::move(*why)};
    if (::renameat(source_dir.get(), source->name.c_str(), target_dir.get(), target->name.c_str()) != 0)
        return Err{system_error(errno)};
    return {};
}

}  // namespace corvane::platform
