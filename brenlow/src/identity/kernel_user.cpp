// A sender resolved through the registry the kernel holds.
#include "brenlow/identity/user_registry.hpp"
#include "corvane/kernel/kernel.hpp"

namespace brenlow::identity {

boost::asio::awaitable<std::optional<std::string>> resolve_user_async(const corvane::Kernel& kernel,
                                                                      corvane::Origin origin,
                                                                      std::optional<std::string> external_id) {
    co_return co_await resolve_user_async(kernel.user_registry(), origin, std::move(external_id));
}

}  // namespace brenlow::identity
