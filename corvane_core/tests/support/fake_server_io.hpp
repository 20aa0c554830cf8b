#pragma once
// Socket and header helpers of the fake services of the tests.
#include <sys/socket.h>
#include <sys/types.h>

#include <cctype>
#include <cstddef>
#include <string>

namespace corvane::testkit {

// Sends all of `data`; false when the peer went away first.
inline bool send_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// ASCII lower case, for comparing header names.
inline std::string ascii_lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace corvane::testkit
