#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvane/platform/timer.hpp"
#include "corvane_tools/sql/sql_pool.hpp"

namespace corvane::tools::sql_client {
namespace {

namespace asio = boost::asio;

std::mutex& settings_mutex() {
    static std::mutex mu;
    return mu;
}
PoolSettings& current_settings() {
    static PoolSettings settings;
    return settings;
}

}  // namespace

PoolSettings pool_settings() {
    std::lock_guard lock(settings_mutex());
    return current_settings();
}

void set_pool_settings(const PoolSettings& settings) {
    std::lock_guard lock(settings_mutex());
    current_settings() = settings;
}

Pool::Lease::~Lease() {
    if (pool_ && conn_) pool_->put_back(std::move(conn_), created_);
}

bool Pool::expired(const Idle& idle, platform::MonoInstant now) const {
    return now - idle.created >= settings_.max_lifetime || now - idle.returned >= settings_.idle_timeout;
}

void Pool::put_back(std::unique_ptr<Connection> conn, platform::MonoInstant created) {
    if (conn->broken()) return;
    const auto now = platform::mono_now();
    std::vector<Idle> closing;
    {
        std::lock_guard lock(mu_);
        idle_.push_back({std::move(conn), created, now});
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (expired(*it, now)) {
                closing.push_back(std::move(*it));
                it = idle_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

std::size_t Pool::idle_count() const {
    std::lock_guard lock(mu_);
    return idle_.size();
}

asio::awaitable<Result<std::shared_ptr<Pool>>> Pool::create(std::string url, PoolSettings settings) {
    auto pool = std::make_shared<Pool>(std::move(url), settings);
    auto first = co_await pool->acquire();
    if (!first) co_return Err{first.error()};
    co_return pool;
}

asio::awaitable<Result<Pool::Lease>> Pool::acquire() {
    using namespace asio::experimental::awaitable_operators;
    auto waited = co_await (permits_.acquire() || platform::sleep_for(settings_.acquire_timeout));
    if (waited.index() == 1) co_return Err{std::string(kPoolTimeout)};
    async::SemaphorePermit permit = std::move(std::get<0>(waited));
    for (;;) {
        std::optional<Idle> candidate;
        std::vector<Idle> closing;
        {
            std::lock_guard lock(mu_);
            const auto now = platform::mono_now();
            while (!idle_.empty()) {
                Idle last = std::move(idle_.back());
                idle_.pop_back();
                if (expired(last, now)) {
                    closing.push_back(std::move(last));
                    continue;
                }
                candidate = std::move(last);
                break;
            }
        }
        closing.clear();
        if (!candidate) break;
        if (co_await candidate->conn->ping())
            co_return Lease(shared_from_this(), std::move(candidate->conn), candidate->created, std::move(permit));
    }
    auto opened = co_await connect(url_, settings_.acquire_timeout);
    if (!opened) co_return Err{opened.error()};
    co_return Lease(shared_from_this(), std::move(*opened), platform::mono_now(), std::move(permit));
}

}  // namespace corvane::tools::sql_client
