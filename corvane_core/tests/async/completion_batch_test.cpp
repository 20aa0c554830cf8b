#include <corvane/async/detail/completion_batch.hpp>
#include <corvane/async/mpsc.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace asio = boost::asio;
using corvane::async::make_unbounded;
using corvane::async::UnboundedReceiver;
using corvane::async::UnboundedSender;
using corvane::async::detail::CompletionBatch;

namespace {

// Receives until the channel ends, noting each value and whether it came
// on a thread that runs the receiver's own context.
asio::awaitable<void> note_all(UnboundedReceiver<int> rx, std::vector<std::string>& seen) {
    while (auto v = co_await rx.recv()) {
        const auto ex = co_await asio::this_coro::executor;
        const auto* own = ex.target<asio::io_context::executor_type>();
        const bool here = own && own->running_in_this_thread();
        seen.push_back("got " + std::to_string(*v) + (here ? "" : " elsewhere"));
    }
}

// Once per receiver parked on the channel: the coroutine has suspended.
void let_park(asio::io_context& ctx) {
    ctx.poll();
    ctx.restart();
}

// A receiver parked on `ctx` that notes what it gets, and its sender.
struct Noting {
    explicit Noting(asio::io_context& ctx) {
        auto [sender, receiver] = make_unbounded<int>();
        tx = std::move(sender);
        asio::co_spawn(ctx, note_all(std::move(receiver), seen), asio::detached);
        let_park(ctx);
    }
    Noting(const Noting&) = delete;
    Noting& operator=(const Noting&) = delete;

    UnboundedSender<int> tx;
    std::vector<std::string> seen;
};

TEST(CompletionBatch, RunsWhatItGatheredWhenRunInOrderBeforeWhatWasPostedEarlier) {
    asio::io_context ctx;
    Noting noting(ctx);
    auto& [tx, seen] = noting;

    asio::post(ctx, [&] {
        asio::post(ctx, [&] { seen.push_back("posted"); });
        CompletionBatch batch(ctx);
        tx.send(1);
        tx.send(2);
        seen.push_back("sent");  // nothing ran while the batch was filled
        batch.run();
        seen.push_back("ran");
    });
    ctx.run_one();
    EXPECT_EQ(seen, (std::vector<std::string>{"sent", "got 1", "got 2", "ran"}));
    ctx.poll();
    EXPECT_EQ(seen.back(), "posted");
}

TEST(CompletionBatch, CompletionsForAnotherContextArePosted) {
    asio::io_context mine;
    asio::io_context other;
    Noting noting(other);
    auto& [tx, seen] = noting;

    asio::post(mine, [&] {
        CompletionBatch batch(mine);
        tx.send(7);
        batch.run();
    });
    mine.run();
    EXPECT_TRUE(seen.empty());
    other.poll();
    EXPECT_EQ(seen, (std::vector<std::string>{"got 7"}));
}

TEST(CompletionBatch, ABatchThatIsNotRunPostsWhatItHolds) {
    asio::io_context ctx;
    Noting noting(ctx);
    auto& [tx, seen] = noting;

    asio::post(ctx, [&] {
        try {
            CompletionBatch batch(ctx);
            tx.send(3);
            throw std::runtime_error("on the way");
        } catch (const std::runtime_error&) {
        }
        seen.push_back("left");
    });
    ctx.run_one();
    EXPECT_EQ(seen, (std::vector<std::string>{"left"}));
    ctx.poll();
    EXPECT_EQ(seen, (std::vector<std::string>{"left", "got 3"}));
}

// Two coroutines that wake each other for ever: a batch runs a bounded part
// of that chain itself and leaves the rest to the scheduler, so a handler
// posted meanwhile gets its turn before the chain ends.
TEST(CompletionBatch, AChainThatKeepsWakingOthersIsHandedBackToTheScheduler) {
    asio::io_context ctx;
    auto [ping_tx, ping_rx] = make_unbounded<int>();
    auto [pong_tx, pong_rx] = make_unbounded<int>();
    constexpr int kRounds = 1000;
    int bounced = 0;
    auto echo = [](UnboundedReceiver<int> in, UnboundedSender<int> out, int& count) -> asio::awaitable<void> {
        while (auto v = co_await in.recv()) {
            ++count;
            if (*v == 0) co_return;
            out.send(*v - 1);
        }
    };
    int pongs = 0;
    asio::co_spawn(ctx, echo(std::move(ping_rx), std::move(pong_tx), bounced), asio::detached);
    asio::co_spawn(ctx, echo(std::move(pong_rx), ping_tx, pongs), asio::detached);
    let_park(ctx);

    int chain_at_marker = -1;
    asio::post(ctx, [&] {
        asio::post(ctx, [&] { chain_at_marker = bounced + pongs; });
        CompletionBatch batch(ctx);
        ping_tx.send(kRounds);
        { auto gone = std::move(ping_tx); }  // the chain's end ends both
        batch.run();
    });
    ctx.run();
    EXPECT_EQ(bounced + pongs, kRounds + 1);
    EXPECT_GT(chain_at_marker, 0);
    EXPECT_LT(chain_at_marker, kRounds + 1);
}

}  // namespace
