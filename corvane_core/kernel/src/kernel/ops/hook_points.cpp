// The hook point at the end of a turn loop.
#include "corvane/kernel/kernel.hpp"

namespace corvane {

boost::asio::awaitable<void> Kernel::after_loop(const Pid& pid, std::string reason) {
    for (const auto& entry : co_await hooks_for(pid))
        co_await entry.hook->after_loop(build_hook_context(pid, entry), reason);
}

}  // namespace corvane
