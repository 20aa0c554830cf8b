/*
 * Confines the calling thread with Landlock and lowers resource limits. Entering the sandbox asks
 * the kernel for its Landlock version, declares the rights that version can handle, adds a rule
 * for each allowed path and then restricts the thread. What is declared but not granted by a rule
 * is denied, so the rules must be complete before the last step, which cannot be undone. Threads
 * already running are not confined; those started afterwards by this one are.
 */
#include "corvane/platform/sandbox.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::platform {
namespace {

// The parts of the kernel's interface that came after the system's header
// (their values are the kernel's stable ABI).
constexpr std::uint64_t kFsRefer = 1ULL << 13;     // version 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;  // version 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;  // version 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;   // version 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // version 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// Passed to the kernel as raw memory, so the order and width of the fields must stay as they are;
// later versions know more of them, counted from the front.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

// The rights a rule on a file (not a folder) may hold.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate | kFsIoctlDev;
// All of these exist since version 1, so a read-only rule never names a right the ruleset does not
// handle, which the kernel would reject.
constexpr std::uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

std::uint64_t fs_rights(int abi) {
    // make_sym is bit 12, so this sets bits 0 to 12, or 0x1FFF; version 3 adds bits 13 and 14 for
    // 0x7FFF.
    std::uint64_t all = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1: execute .. make_sym
    if (abi >= 2) all |= kFsRefer;
    if (abi >= 3) all |= kFsTruncate;
    if (abi >= 5) all |= kFsIoctlDev;
    return all;
}

std::string errno_text(const char* what, const std::filesystem::path& path = {}) {
    // Taken first, because building the string below could change errno.
    const char* why = std::strerror(errno);
    std::string out(what);
    if (!path.empty()) {
        out.push_back(' ');
        out.append(path.native());
    }
    out.append(": ");
    out.append(why);
    return out;
}

// Adds a rule for `path` with `rights` (narrowed to a file's when it is one);
// a path that does not exist is skipped.
Result<void> add_rule(int ruleset, const std::filesystem::path& path, std::uint64_t rights) {
    // O_PATH gives a handle that names the place without opening its content, so no read
    // permission on it is needed.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return Err{errno_text("cannot open", path)};
    }
    struct stat st {};
    // The kernel refuses a rule that gives a file rights meant for folders, such as listing or
    // creating entries.
    if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) rights &= kFileRights;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights;
    rule.parent_fd = fd;
    const long added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    // close() may overwrite errno, which the message below still needs.
    const int saved = errno;
    ::close(fd);
    if (added != 0) {
        errno = saved;
        return Err{errno_text("cannot confine to", path)};
    }
    return {};
}

}  // namespace

// Yields 0 when the kernel lacks Landlock or has it switched off.
int landlock_abi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

Result<SandboxStatus> enter_sandbox(const SandboxPlan& plan) {
    SandboxStatus status;
    status.abi = landlock_abi();
    // A kernel without Landlock is no error here: the call succeeds with nothing confined, and the
    // caller has to look at the status to know.
    if (status.abi == 0) return status;
    RulesetAttr attr;
    attr.handled_access_fs = fs_rights(status.abi);
    // The size covers only the fields this version uses: 8 bytes at version 3, 16 at version 4
    // with no_network, 24 from version 6. An older kernel refuses a longer structure with nonzero
    // fields it does not know.
    std::size_t attr_size = sizeof(std::uint64_t);
    if (plan.no_network && status.abi >= 4) {
        attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
        attr_size = 2 * sizeof(std::uint64_t);
    }
    if (status.abi >= 6) {
        // Neither signals nor abstract sockets reach a process outside.
        attr.scoped = kScopeAbstractUnix | kScopeSignal;
        attr_size = sizeof(RulesetAttr);
    }
    const long made = ::syscall(SYS_landlock_create_ruleset, &attr, attr_size, 0);
    if (made < 0) return Err{errno_text("cannot make the sandbox's rules")};
    const int ruleset = static_cast<int>(made);
    // Once the ruleset exists, each early return has to go through here so that its descriptor is
    // closed.
    auto fail = [&](std::string why) -> Result<SandboxStatus> {
        ::close(ruleset);
        return Err{std::move(why)};
    };
    for (const auto& path : plan.read_write)
        if (auto added = add_rule(ruleset, path, attr.handled_access_fs); !added) return fail(added.error());
    for (const auto& path : plan.read_only)
        if (auto added = add_rule(ruleset, path, kReadRights); !added) return fail(added.error());
    // Without this flag an unprivileged thread is not allowed to restrict itself.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(errno_text("cannot drop new privileges"));
    if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) return fail(errno_text("cannot enter the sandbox"));
    ::close(ruleset);
    status.files = true;
    // True only if no_network was asked for and the version is at least 4; it stands for TCP bind
    // and connect, not for other protocols.
    status.network = attr.handled_access_net != 0;
    return status;
}

// A value of 0 leaves that limit untouched. If the first limit fails, the second is not tried.
Result<void> limit_process(std::uint64_t open_files, std::uint64_t file_bytes) {
    auto lower = [](int resource, std::uint64_t value) -> Result<void> {
        if (value == 0) return {};
        rlimit limit{};
        if (::getrlimit(resource, &limit) != 0) return Err{errno_text("cannot read a limit")};
        const rlim_t wanted = static_cast<rlim_t>(value);
        // A hard limit already below the wanted value stays: with a hard limit of 1024, asking for
        // 4096 changes nothing, while asking for 512 lowers both soft and hard to 512.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return {};
        limit.rlim_cur = wanted;
        limit.rlim_max = wanted;
        if (::setrlimit(resource, &limit) != 0) return Err{errno_text("cannot set a limit")};
        return {};
    };
    if (auto r = lower(RLIMIT_NOFILE, open_files); !r) return r;
    return lower(RLIMIT_FSIZE, file_bytes);
}

}  // namespace corvane::platform
