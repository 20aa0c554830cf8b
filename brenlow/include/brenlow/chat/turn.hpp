#pragma once
// One chat turn, run as a task of its own: it drives the agent's turn, its
// events going through the web chat sink into the response body, and ends
// the stream with "done".
// Chat turns of one process never overlap: each holds the process's open
// turn from before its messages go in until the turn has ended.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "brenlow/chat/sink.hpp"
#include "brenlow/chat/stream.hpp"

namespace corvane {
class ToolCatalog;
class TurnRunner;
}  // namespace corvane

namespace brenlow::chat {

// Runs `turn` (claimed for the request; stopped by whoever needs the process
// next) on `runner` with `sink`, which writes into `body` and reads the
// tools' `ui` hints from `tools`; ends the stream with "done"
// (the answer is whole and kept) or with the error that says why not, and
// ends the body. Started detached, on the executor the body was made with.
boost::asio::awaitable<void> run_chat_turn(std::shared_ptr<corvane::TurnRunner> runner,
                                           std::shared_ptr<corvane::ToolCatalog> tools, std::shared_ptr<corvane::Turn> turn,
                                           std::shared_ptr<ChatEventStream> body, std::shared_ptr<SseTurnSink> sink);

}  // namespace brenlow::chat
