#pragma once
// What a shell command line prints on its standard output.
#include <cstdio>
#include <memory>
#include <string>

namespace corvane::tools::testkit {

inline std::string command_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

}  // namespace corvane::tools::testkit
