#include "corvane/platform/file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "corvane/platform/thread.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_CLOSE_WRITE | IN_MOVE_SELF;

class InotifyWatcher final : public FileWatcher {
public:
    InotifyWatcher(int fd, int stop_fd, async::UnboundedSender<FsWatchItem> sink)
        : fd_(fd), stop_fd_(stop_fd), sink_(std::move(sink)) {}

    ~InotifyWatcher() override {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::close(stop_fd_);
    }

    bool add_tree(const fs::path& root, std::string* error) {
        if (!add_one(root, error)) return false;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) add_one(it->path(), nullptr);
        }
        return true;
    }

    void start() {
        thread_ = std::thread([this] {
            name_this_thread("file-watcher");
            run();
        });
    }

private:
    bool add_one(const fs::path& dir, std::string* error) {
        int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
        if (wd < 0) {
            if (error) *error = dir.string() + ": " + std::strerror(errno);
            return false;
        }
        std::lock_guard lk(mu_);
        dirs_[wd] = dir;
        return true;
    }

    static FsEvent translate(std::uint32_t mask, fs::path path) {
        FsEvent ev;
        ev.paths.push_back(std::move(path));
        if (mask & IN_CREATE) ev.kind = FsEvent::Kind::Create;
        else if (mask & (IN_DELETE | IN_DELETE_SELF)) ev.kind = FsEvent::Kind::Remove;
        else if (mask & IN_MODIFY) ev.kind = FsEvent::Kind::Modify, ev.modify = FsEvent::ModifyKind::Data;
        else if (mask & IN_ATTRIB) ev.kind = FsEvent::Kind::Modify, ev.modify = FsEvent::ModifyKind::Metadata;
        else if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF))
            ev.kind = FsEvent::Kind::Modify, ev.modify = FsEvent::ModifyKind::Name;
        else if (mask & IN_CLOSE_WRITE) ev.kind = FsEvent::Kind::Access;  // a close after writing
        else ev.kind = FsEvent::Kind::Other;
        return ev;
    }

    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                sink_.send(FsWatchError{std::string("poll failed: ") + std::strerror(errno)});
                return;
            }
            if (fds[1].revents) return;
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                sink_.send(FsWatchError{std::string("read failed: ") + std::strerror(errno)});
                return;
            }
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    sink_.send(FsWatchError{"event queue overflowed"});
                    continue;
                }
                if (ev->mask & IN_IGNORED) {
                    std::lock_guard lk(mu_);
                    dirs_.erase(ev->wd);
                    continue;
                }
                fs::path dir;
                {
                    std::lock_guard lk(mu_);
                    auto it = dirs_.find(ev->wd);
                    if (it == dirs_.end()) continue;
                    dir = it->second;
                }
                fs::path path = ev->len ? dir / ev->name : dir;
                // New folders are watched too, with whatever they already hold.
                if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && (ev->mask & IN_ISDIR)) add_tree(path, nullptr);
                sink_.send(translate(ev->mask, std::move(path)));
            }
        }
    }

    int fd_;
    int stop_fd_;
    async::UnboundedSender<FsWatchItem> sink_;
    std::mutex mu_;
    std::unordered_map<int, fs::path> dirs_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>, std::string> FileWatcher::watch_recursive(
    const std::filesystem::path& root, async::UnboundedSender<FsWatchItem> sink) {
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return Err{std::string("inotify: ") + std::strerror(errno)};
    int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        ::close(fd);
        return Err{std::string("eventfd: ") + std::strerror(errno)};
    }
    auto watcher = std::make_unique<InotifyWatcher>(fd, stop, std::move(sink));
    std::string error;
    if (!watcher->add_tree(root, &error)) return Err{error};
    watcher->start();
    return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace corvane::platform
