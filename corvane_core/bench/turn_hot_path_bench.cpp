// The per-token hot path of a streamed turn: one server-sent-event line is
// parsed, passed through the answer filter and published as a kernel event
// to a subscribed driver and a listener.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/kernel/answer_filter.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/log/log.hpp"
#include "corvane/provider/openai_stream.hpp"

using namespace corvane;

namespace {

class CountingListener : public KernelListener {
public:
    // Runs on the thread inside io.run(), so a plain counter is enough.
    boost::asio::awaitable<void> on_event(const KernelEvent&) override {
        ++seen;
        co_return;
    }
    std::size_t seen = 0;
};

void BM_StreamedTokenHotPath(benchmark::State& state) {
    log::set_stderr_level(log::Level::Warn);
    const int tokens_per_batch = 1000;
    auto kernel = std::make_shared<Kernel>();
    auto listener = std::make_shared<CountingListener>();
    boost::asio::io_context io;
    // co_spawn only queues this coroutine and the next; neither does any work until io.run().
    boost::asio::co_spawn(io, kernel->add_listener(listener), boost::asio::detached);
    SpawnSpec spec;
    spec.name = "bench";
    Pid pid;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { pid = (co_await kernel->spawn_process(spec)).value(); },
        boost::asio::detached);
    // Runs both set-up coroutines to their end. Only then is pid assigned, so subscribe_events
    // must come after this.
    io.run();
    // run() leaves the context stopped once it is out of work; without restart() the next run()
    // would return at once.
    io.restart();
    auto events = kernel->subscribe_events(pid);
    // The blank line ends the server-sent event, so each feed gets one whole event.
    const std::string line =
        "data: {\"id\":\"x\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\" token\"}}]}\n\n";

    for (auto _ : state) {
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                // Filter and reader are made anew for each batch, so every iteration starts a new
                // answer.
                AnswerFilter filter;
                std::vector<std::string> pieces;
                openai::StreamReader reader([&](StreamItem item) {
                    if (auto* ev = std::get_if<StreamEvent>(&item))
                        if (auto* t = std::get_if<stream_event::Token>(ev)) pieces.push_back(std::move(t->text));
                });
                // Passes the marker before the timed tokens; whatever text comes back is dropped.
                filter.text_piece("<ANSWER>\n");
                for (int i = 0; i < tokens_per_batch; ++i) {
                    reader.feed(line);
                    for (auto& p : pieces) {
                        // An empty result means there is nothing to show, and no event is
                        // published for that piece.
                        if (auto shown = filter.text_piece(p)) {
                            KernelEvent ev(events::Token{StreamedText{.text = std::move(*shown), .final_answer = true}, pid,
                                                         std::string("s"), std::nullopt, platform::utc_now(), 1});
                            co_await kernel->emit_event(std::move(ev));
                        }
                    }
                    // Without this, line n would publish n pieces again: 500500 filter calls a
                    // batch instead of 1000.
                    pieces.clear();
                    // The driver keeps up with the channel.
                    while (events.value().try_recv().has_value()) {
                    }
                }
            },
            boost::asio::detached);
        // Finishes the whole batch before the iteration ends, so the locals captured by reference
        // outlive the coroutine.
        io.run();
        io.restart();
    }
    // One iteration is 1000 tokens, so the item rate reads as tokens per second.
    state.SetItemsProcessed(state.iterations() * tokens_per_batch);
}

}  // namespace

BENCHMARK(BM_StreamedTokenHotPath)->Unit(benchmark::kMillisecond);
