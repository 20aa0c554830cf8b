#include "fd_write.hpp"

#include <unistd.h>

#include <cerrno>

#include "fs_error_fill.hpp"

namespace corvane::platform::detail {

bool write_all(int fd, std::string_view data, std::optional<std::size_t> at, FsError* err) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = at ? ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(*at + done))
                             : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fill_errno(err, errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace corvane::platform::detail
