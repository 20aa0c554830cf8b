#include "corvane/kernel/turn_sink.hpp"

namespace corvane {

bool TurnSink::try_token(const std::string&, bool) { return false; }
bool TurnSink::try_tool_progress(const std::string&, const std::string&) { return true; }
boost::asio::awaitable<void> TurnSink::on_usage(TurnUsage) { co_return; }

}  // namespace corvane
