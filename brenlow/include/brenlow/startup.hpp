#pragma once
// The server program: start-up, serving and shutdown.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "brenlow/http_server.hpp"

namespace brenlow {

// The whole life of the server after the runtime exists: reads the
// configuration, builds the kernel, loads the agents and serves until
// `control` stops the server. The process exit status.
boost::asio::awaitable<int> main_async(std::vector<std::string> args, std::shared_ptr<server::ListenerControl> control);

// The program: the runtime, the main body on it, signals that stop it.
int run_program(int argc, char** argv);

}  // namespace brenlow
