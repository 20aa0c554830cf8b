// The queue between a running turn and its front end: order, room, stop.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kernel/front_end_feed.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using turn::FrontEndFeed;

namespace {

std::string line(const TurnEvent& event) {
    if (const auto* e = std::get_if<turn_event::Piece>(&event)) return "piece:" + e->text;
    if (const auto* e = std::get_if<turn_event::ToolCall>(&event)) return "call:" + e->name;
    if (const auto* e = std::get_if<turn_event::ToolProgress>(&event)) return "progress:" + e->message;
    return "other";
}

// Takes pieces at once (while `room` lasts) and anything else in `take`,
// which waits until `hold` is let go when `hold` is set.
class Front : public TurnSink {
public:
    std::vector<std::string> seen;
    std::size_t room = 1000;
    std::shared_ptr<boost::asio::steady_timer> hold;

    bool try_take(TurnEvent& event) override {
        if (!std::holds_alternative<turn_event::Piece>(event) || room == 0) return false;
        --room;
        seen.push_back(line(event));
        return true;
    }
    boost::asio::awaitable<void> take(TurnEvent event) override {
        seen.push_back(line(event));
        if (hold) co_await hold->async_wait(boost::asio::use_awaitable);
    }
};

}  // namespace

TEST(FrontEndFeed, WhatComesAfterAQueuedEventWaitsBehindIt) {
    // The piece right after a tool call the feeder has not begun to show is
    // not shown first, though the front end has room for it.
    auto front = std::make_shared<Front>();
    testkit::run([](std::shared_ptr<Front> front) -> boost::asio::awaitable<void> {
        auto feed = std::make_shared<FrontEndFeed>(front, Pid::new_random(), co_await boost::asio::this_coro::executor);
        TurnEvent before = turn_event::Piece{"before", false};
        TurnEvent call = turn_event::ToolCall{"search", "{}"};
        TurnEvent after = turn_event::Piece{"after", false};
        EXPECT_TRUE(feed->try_put(before));
        EXPECT_FALSE(feed->feeding());  // nothing queued yet: no feeder
        EXPECT_TRUE(feed->try_put(call));
        EXPECT_TRUE(feed->try_put(after));
        feed->close();
        co_await feed->fed();
        EXPECT_FALSE(feed->feeding());
    }(front));
    EXPECT_EQ(front->seen, (std::vector<std::string>{"piece:before", "call:search", "piece:after"}));
}

TEST(FrontEndFeed, AFullQueueRefusesAndAStopLetsTheWaitingFrontEndGo) {
    auto front = std::make_shared<Front>();
    front->room = 0;
    testkit::run([](std::shared_ptr<Front> front) -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        front->hold = std::make_shared<boost::asio::steady_timer>(ex, std::chrono::hours(1));
        auto feed = std::make_shared<FrontEndFeed>(front, Pid::new_random(), ex);
        std::size_t queued = 0;
        for (;;) {
            TurnEvent piece = turn_event::Piece{std::to_string(queued), false};
            if (!feed->try_put(piece)) break;
            ++queued;
            // The feeder takes the first one and waits in the front end.
            if (queued == 1) co_await boost::asio::post(ex, boost::asio::use_awaitable);
        }
        EXPECT_EQ(queued, 1 + turn::kFrontEndQueue);
        // A notice finds no room: left out, not refused.
        TurnEvent notice = turn_event::ToolProgress{"search", "halfway"};
        EXPECT_TRUE(feed->try_put(notice));
        feed->stop();
        co_await feed->fed();
        // Later events go nowhere.
        TurnEvent late = turn_event::Piece{"late", false};
        EXPECT_TRUE(feed->try_put(late));
        front->hold.reset();  // goes with the run's executor
    }(front));
    EXPECT_EQ(front->seen, std::vector<std::string>{"piece:0"});
}

// Takes everything in `take`, which waits while `holding`.
class HoldingFront : public TurnSink {
public:
    explicit HoldingFront(boost::asio::any_io_executor ex) : wake(std::move(ex)) {}
    std::size_t taken = 0;
    bool holding = true;
    boost::asio::steady_timer wake;

    bool try_take(TurnEvent&) override { return false; }
    boost::asio::awaitable<void> take(TurnEvent) override {
        while (holding) {
            wake.expires_at(boost::asio::steady_timer::time_point::max());
            (void)co_await wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        ++taken;
    }
};

TEST(FrontEndFeed, TheQueueHoldsAtMostItsBytesOfTextAndAPutWaitsForRoom) {
    const std::string text(20 * 1024, 'x');
    testkit::run([](std::string text) -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto front = std::make_shared<HoldingFront>(ex);
        auto feed = std::make_shared<FrontEndFeed>(front, Pid::new_random(), ex);
        std::size_t queued = 0;
        for (;;) {
            TurnEvent piece = turn_event::Piece{text, false};
            if (!feed->try_put(piece)) break;
            ++queued;
            if (queued == 1) co_await boost::asio::post(ex, boost::asio::use_awaitable);
        }
        // Three pieces of 20 KiB (the first one in the front end), far fewer than the queue's events.
        EXPECT_EQ(queued, turn::kFrontEndQueueBytes / text.size());
        EXPECT_LT(queued, turn::kFrontEndQueue);
        // A put waits until the front end has taken what waits.
        auto put = std::make_shared<bool>(false);
        boost::asio::co_spawn(
            ex,
            [](std::shared_ptr<FrontEndFeed> f, std::string t, std::shared_ptr<bool> done) -> boost::asio::awaitable<void> {
                // Named first: g++ 12 mishandles aggregate temporaries in a co_await's operand.
                TurnEvent piece = turn_event::Piece{std::move(t), true};
                co_await f->put(std::move(piece));
                *done = true;
            }(feed, text, put),
            boost::asio::detached);
        co_await boost::asio::post(ex, boost::asio::use_awaitable);
        EXPECT_FALSE(*put);
        front->holding = false;
        front->wake.cancel();
        while (!*put) co_await boost::asio::post(ex, boost::asio::use_awaitable);
        feed->close();
        co_await feed->fed();
        EXPECT_EQ(front->taken, queued + 1);
    }(text));
}
