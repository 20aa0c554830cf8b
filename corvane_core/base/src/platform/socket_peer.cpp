// The owner of a connection's other end: the peer's socket found in the
// kernel's socket table (sock_diag, else /proc/net/tcp), then looked for
// among the descriptors of a tree of processes.
#include "corvane/platform/socket_peer.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace corvane::platform {
namespace {

using boost::asio::ip::tcp;

// Processes looked at below the roots, at most.
constexpr std::size_t kMostProcesses = 4096;

// The inode links a row of the socket table to a descriptor in /proc; 0 means that no open file
// stands behind the socket.
struct Owner {
    unsigned long inode = 0;
    unsigned uid = 0;
};

// Closes its descriptor on each way out of a function; copying is barred because two copies would
// close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Writes the address in network byte order. An IPv4 address fills only the first word, so callers
// pass an array that is already zeroed.
void put_address(const boost::asio::ip::address& address, __be32 out[4]) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(&out[0], bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(out, bytes.data(), bytes.size());
    }
}

// The socket whose own address is `source`, connected to `target`, from the
// kernel's socket diagnostics: nothing inside when there is none, nothing at
// all when the table cannot be asked.
std::optional<std::optional<Owner>> from_sock_diag(const tcp::endpoint& source, const tcp::endpoint& target) {
    // The outer optional says whether the kernel could be asked, the inner one whether it knew the
    // socket. Only an empty outer one makes the caller fall back to /proc.
    const Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag this is a lookup of one exact socket, not a listing, so the first
    // matching answer is the whole result.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = source.address().is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every bit set, so that the TCP state does not narrow the search.
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(source.port());
    message.request.id.idiag_dport = htons(target.port());
    put_address(source.address(), message.request.id.idiag_src);
    put_address(target.address(), message.request.id.idiag_dst);
    // The cookie would pin one particular socket; this value tells the kernel not to compare it.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    char buffer[8192];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(n);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
        nlmsghdr header{};
        std::memcpy(&header, buffer + at, sizeof header);
        // A length shorter than its own header or running past the received bytes ends the scan; a
        // length of 0 would otherwise keep the loop in place.
        if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > size) break;
        const char* body = buffer + at + NLMSG_HDRLEN;
        if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= NLMSG_HDRLEN + sizeof(nlmsgerr)) {
            nlmsgerr error{};
            std::memcpy(&error, body, sizeof error);
            // ENOENT is a real answer, no such socket. Other errors, such as a kernel without this
            // kind of diagnostics, mean the question itself failed.
            if (error.error == -ENOENT) return std::optional<Owner>();
            return std::nullopt;
        }
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && header.nlmsg_len >= NLMSG_HDRLEN + sizeof(inet_diag_msg)) {
            inet_diag_msg found{};
            std::memcpy(&found, body, sizeof found);
            return std::optional<Owner>(Owner{found.idiag_inode, found.idiag_uid});
        }
        // Messages start at aligned offsets, so the step is the length rounded up to 4: one of 21
        // bytes moves on by 24.
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return std::optional<Owner>();
}

// The same from /proc/net/tcp (or tcp6): the kernel prints each address as
// the hexadecimal of its 32-bit words as this machine stores them.
std::string proc_address(const tcp::endpoint& endpoint) {
    __be32 words[4] = {};
    put_address(endpoint.address(), words);
    const int count = endpoint.address().is_v4() ? 1 : 4;
    std::string out;
    char part[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(part, sizeof part, "%08X", static_cast<unsigned>(words[i]));
        out += part;
    }
    std::snprintf(part, sizeof part, ":%04X", static_cast<unsigned>(endpoint.port()));
    return out + part;
}

// Answers in the same two layers as the netlink lookup: an outer empty result if the table cannot
// be opened, an inner one if no row matches.
std::optional<std::optional<Owner>> from_proc(const tcp::endpoint& source, const tcp::endpoint& target) {
    std::ifstream table(source.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6");
    if (!table) return std::nullopt;
    const std::string own = proc_address(source);
    const std::string other = proc_address(target);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        std::string timeout;
        unsigned long inode = 0;
        // The fields before the inode are read only to get past them; a row that does not parse
        // this far is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (local == own && remote == other) return std::optional<Owner>(Owner{inode, uid});
    }
    return std::optional<Owner>();
}

// The processes directly below `pid`, as every one of its threads lists them.
std::vector<pid_t> children_of(pid_t pid) {
    // A child is listed under the thread that created it, so reading the main thread alone would
    // miss some. A process that has ended, or cannot be looked at, simply yields no children.
    std::vector<pid_t> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream list(tasks + "/" + entry->d_name + "/children");
        for (pid_t child = 0; list >> child;) out.push_back(child);
    }
    ::closedir(dir);
    return out;
}

// Compares the link behind each descriptor with a name such as "socket:[12345]". False also covers
// a process whose descriptors may not be listed.
bool holds_socket(pid_t pid, const std::string& name) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    bool found = false;
    char target[64];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // readlinkat adds no terminating NUL, so the comparison uses the returned length. The
        // buffer is ample for a socket's name, and a longer link cut short cannot equal one.
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

// Finds the peer's socket, then walks the processes from `roots` downwards until one holds it. An
// error means only that neither socket table could be read; a socket that is missing, or held
// outside the tree, gives false.
Result<bool, std::string> peer_in_process_tree(const tcp::endpoint& local, const tcp::endpoint& peer,
                                               const std::vector<pid_t>& roots) {
    if (roots.empty()) return false;
    // The ends are swapped on purpose: in the peer's own socket, the peer's address is the source
    // and ours the target.
    auto owner = from_sock_diag(peer, local);
    if (!owner) owner = from_proc(peer, local);
    if (!owner) return Err{std::string("the system's socket table cannot be read")};
    if (!*owner || (*owner)->inode == 0) return false;
    // A socket of another user ends the search before any process is looked at.
    if ((*owner)->uid != ::geteuid()) return false;
    const std::string name = "socket:[" + std::to_string((*owner)->inode) + "]";
    // Serves as a stack, so the walk goes depth first and needs no recursion.
    std::vector<pid_t> next(roots.begin(), roots.end());
    std::set<pid_t> seen;
    while (!next.empty() && seen.size() < kMostProcesses) {
        const pid_t pid = next.back();
        next.pop_back();
        // Process ids can turn up twice, when one root lies below another or a process moves while
        // the walk runs; each is examined once.
        if (pid <= 0 || !seen.insert(pid).second) continue;
        if (holds_socket(pid, name)) return true;
        for (pid_t child : children_of(pid)) next.push_back(child);
    }
    // Reached when the tree is exhausted or the cap on processes is hit, so in a very large tree
    // false means not found among those examined.
    return false;
}

}  // namespace corvane::platform
