// Which connection context a new connection is served on.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "brenlow/listener/http_listener.hpp"
#include "support/listener_support.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using brenlow::testkit::ListenerRun;

namespace {

// Connection contexts of one thread each, which know their threads.
class PlacementContexts {
public:
    explicit PlacementContexts(int n) {
        for (int i = 0; i < n; ++i) {
            contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
            guards_.push_back(boost::asio::make_work_guard(*contexts_.back()));
            executors.push_back(contexts_.back()->get_executor());
        }
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this, i] {
                {
                    std::lock_guard lock(mu_);
                    index_of_[std::this_thread::get_id()] = i;
                }
                contexts_[i]->run();
            });
    }
    ~PlacementContexts() {
        guards_.clear();
        for (auto& t : threads_) t.join();
    }

    // The context whose thread this is; -1 for another thread.
    int here() {
        std::lock_guard lock(mu_);
        auto it = index_of_.find(std::this_thread::get_id());
        return it == index_of_.end() ? -1 : it->second;
    }

    std::vector<boost::asio::any_io_executor> executors;

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::map<std::thread::id, int> index_of_;
};

// The contexts the requests were served on, in their order.
struct ServedOn {
    std::mutex mu;
    std::vector<int> contexts;
};

boost::asio::awaitable<listener::HttpResponse> answer_where_served(PlacementContexts* contexts,
                                                                   std::shared_ptr<ServedOn> served) {
    {
        std::lock_guard lock(served->mu);
        served->contexts.push_back(contexts->here());
    }
    listener::HttpResponse response;
    response.body = "ok";
    co_return response;
}

// Whether the contexts come to hold `expected` connections.
bool placement_reaches(const listener::ListenerControl& control, const std::vector<std::size_t>& expected) {
    return corvane::testkit::eventually([&] { return control.connections_per_context() == expected; });
}

}  // namespace

TEST(ListenerPlacement, ANewConnectionGoesToTheContextWithTheFewestOpen) {
    PlacementContexts contexts(3);
    auto served = std::make_shared<ServedOn>();
    listener::RequestHandler handler = [&contexts, served](listener::HttpRequest, listener::ConnectionInfo) {
        return answer_where_served(&contexts, served);
    };
    ListenerRun run{[&](std::shared_ptr<listener::ListenerControl> control) {
        control->set_connection_contexts(contexts.executors);
        return listener::serve_http(handler, "127.0.0.1:0", std::move(control));
    }};
    auto port = run.port();
    ASSERT_TRUE(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/";
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), *port);
    boost::asio::io_context client_io;
    // A connection that asks nothing and stays open until closed.
    auto hold_open = [&] {
        auto socket = std::make_unique<boost::asio::ip::tcp::socket>(client_io);
        socket->connect(at);
        return socket;
    };
    auto ask = [&] {
        auto reply = testkit::curl({url});
        EXPECT_EQ(reply.status, 200);
    };

    // One after the other, on an idle server: all on the first context.
    ask();
    ASSERT_TRUE(placement_reaches(run.control(), {0, 0, 0}));
    ask();
    ASSERT_TRUE(placement_reaches(run.control(), {0, 0, 0}));
    // Beside one open connection: the next context.
    auto first = hold_open();
    ASSERT_TRUE(placement_reaches(run.control(), {1, 0, 0}));
    ask();
    ASSERT_TRUE(placement_reaches(run.control(), {1, 0, 0}));
    auto second = hold_open();
    ASSERT_TRUE(placement_reaches(run.control(), {1, 1, 0}));
    ask();
    ASSERT_TRUE(placement_reaches(run.control(), {1, 1, 0}));
    // A context that has fewer again is the first choice again.
    first.reset();
    ASSERT_TRUE(placement_reaches(run.control(), {0, 1, 0}));
    ask();
    ASSERT_TRUE(placement_reaches(run.control(), {0, 1, 0}));
    second.reset();
    EXPECT_TRUE(placement_reaches(run.control(), {0, 0, 0}));

    {
        std::lock_guard lock(served->mu);
        EXPECT_EQ(served->contexts, (std::vector<int>{0, 0, 1, 2, 0}));
    }
    EXPECT_TRUE(run.stop().ok());
}

TEST(ListenerPlacement, ContextsWhoseThreadsHaveLittleWorkTakeConnectionsOnTheFirstUntilManyCameAtOnce) {
    PlacementContexts contexts(3);
    auto served = std::make_shared<ServedOn>();
    listener::RequestHandler handler = [&contexts, served](listener::HttpRequest, listener::ConnectionInfo) {
        return answer_where_served(&contexts, served);
    };
    // Threads that never work: one context carries it all. The gauge's time
    // stands still, so every connection comes within one window.
    std::vector<listener::ContextGauge::CpuTime> idle(3, [] { return std::optional<std::chrono::nanoseconds>{0}; });
    const auto still = listener::ContextGauge::Clock::now();
    ListenerRun run{[&](std::shared_ptr<listener::ListenerControl> control) {
        control->set_connection_contexts(contexts.executors);
        control->set_context_clocks(idle, [still] { return still; });
        return listener::serve_http(handler, "127.0.0.1:0", std::move(control));
    }};
    auto port = run.port();
    ASSERT_TRUE(port);
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), *port);
    boost::asio::io_context client_io;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> open;
    auto hold_open = [&] {
        open.push_back(std::make_unique<boost::asio::ip::tcp::socket>(client_io));
        open.back()->connect(at);
    };
    const std::size_t many = listener::ContextGauge::kSpillAt;
    for (std::size_t i = 0; i < many; ++i) hold_open();
    ASSERT_TRUE(placement_reaches(run.control(), {many, 0, 0}));
    // Past as many as one context takes in a window: the context with the fewest.
    hold_open();
    ASSERT_TRUE(placement_reaches(run.control(), {many, 1, 0}));
    hold_open();
    ASSERT_TRUE(placement_reaches(run.control(), {many, 1, 1}));
    // Closed ones do not give the first context its room back within the window.
    open.erase(open.begin(), open.begin() + 4);
    ASSERT_TRUE(placement_reaches(run.control(), {many - 4, 1, 1}));
    hold_open();
    ASSERT_TRUE(placement_reaches(run.control(), {many - 4, 2, 1}));
    open.clear();
    EXPECT_TRUE(placement_reaches(run.control(), {0, 0, 0}));
    EXPECT_TRUE(run.stop().ok());
}
