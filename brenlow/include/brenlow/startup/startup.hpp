#pragma once
// The server program: start-up, serving and shutdown.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "brenlow/app/http_server.hpp"
#include "brenlow/config/reload_requests.hpp"
#include "corvane/kernel/tool_factory.hpp"

namespace brenlow::startup {

// What a program built on the server adds to it: tool factories offered a
// tool file after the server's own, and the hook loaders that configuration
// files are offered to. Test fixtures bring theirs.
struct ProgramExtensions {
    std::shared_ptr<const corvane::ToolLoaders> loaders;
};

// The whole life of the server after the runtime exists: reads the
// configuration, builds the kernel, loads the agents and serves until
// `control` stops the server; `reloads` runs the reload plan once there is
// one. The process exit status.
boost::asio::awaitable<int> main_async(std::vector<std::string> args, std::shared_ptr<listener::ListenerControl> control,
                                       ProgramExtensions extensions = {},
                                       std::shared_ptr<config::ReloadRequests> reloads = nullptr);

// The program: the runtime, the main body on it, the signals that stop it
// and the one that reloads it.
int run_program(int argc, char** argv, ProgramExtensions extensions = {});

}  // namespace brenlow::startup
