/*
 * Both hook steps ignore their arguments and finish at once, with a default HookOutcome and with
 * no text respectively.
 */
#include "corvane/hook.hpp"

namespace corvane {

boost::asio::awaitable<HookOutcome> Hook::before_user_message(HookContext, Message) { co_return HookOutcome{}; }

boost::asio::awaitable<std::optional<std::string>> Hook::after_turn(HookContext, std::optional<Message>,
                                                                    std::optional<Message>) {
    co_return std::nullopt;
}

}  // namespace corvane
