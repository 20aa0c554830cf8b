#pragma once
// Monitors: each polls one source (an RSS feed or a plug-in's source) on a
// fixed period, keeps a cursor of what it has seen, and wakes its agent with
// the new items; the result goes to the monitor's sinks.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brenlow/monitor/monitors_file.hpp"
#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/http/client.hpp"
#include "corvane/kernel/kernel_parts.hpp"

namespace corvane::plugin_host {
class PluginSourceHandle;
}

namespace brenlow::monitor {

struct FeedItem {
    std::string guid;
    std::string title;
    std::string link;
    std::string description;
    friend bool operator==(const FeedItem&, const FeedItem&) = default;
};

struct PollResult {
    std::vector<FeedItem> items;  // the new ones, in the source's order
    std::string cursor;           // what to store as the monitor's cursor
};

class MonitorSource {
public:
    virtual ~MonitorSource() = default;
    virtual std::string describe() const = 0;
    virtual boost::asio::awaitable<corvane::Result<PollResult>> poll(std::optional<std::string> cursor) = 0;
};

// One cursor per monitor name in a DuckDB file.
class MonitorStore {
public:
    explicit MonitorStore(corvane::duckdb::SharedConnectionPtr conn) : conn_(std::move(conn)) {}
    static corvane::Result<std::shared_ptr<MonitorStore>> open(std::string_view path);
    // The stored cursor; none when no row has the name; the database's error
    // text when the read fails.
    corvane::Result<std::optional<std::string>> get_cursor(const std::string& name);
    corvane::Result<void> set_cursor(const std::string& name, const std::string& cursor);

private:
    corvane::duckdb::SharedConnectionPtr conn_;
};

// The items of a feed text and the choice of the new ones against `cursor`:
// "parse RSS: ..." when the text is no XML document (or declares a type).
corvane::Result<PollResult> read_feed(std::string_view body, const std::string& feed_url,
                                      const std::optional<std::string>& cursor);
// A description as one line of plain text.
std::string plain_description(std::string text);
// A feed's link resolved against the feed's address (as written when either
// does not parse).
std::string resolve_link(const std::string& feed_url, const std::string& link);

// A feed longer than this fails its poll ("read RSS: response larger than
// 16777216 bytes"), so a feed without end costs a bounded amount of memory.
inline constexpr std::uint64_t kMaxFeedBytes = std::uint64_t{16} << 20;

// The client of one RSS monitor: its user agent, a 30 s limit and the feed limit.
corvane::http::Client build_http_client();

class RssSource final : public MonitorSource {
public:
    RssSource(std::string url, corvane::http::Client client) : url_(std::move(url)), client_(std::move(client)) {}
    std::string describe() const override { return url_; }
    boost::asio::awaitable<corvane::Result<PollResult>> poll(std::optional<std::string> cursor) override;

private:
    std::string url_;
    corvane::http::Client client_;
};

// A plug-in's monitor source; its polls run on the blocking pool.
class PluginSource final : public MonitorSource {
public:
    static corvane::Result<std::shared_ptr<PluginSource>> create(const std::string& kind, const corvane::Json& config);
    explicit PluginSource(std::shared_ptr<corvane::plugin_host::PluginSourceHandle> handle);
    std::string describe() const override { return name_; }
    boost::asio::awaitable<corvane::Result<PollResult>> poll(std::optional<std::string> cursor) override;

private:
    std::shared_ptr<corvane::plugin_host::PluginSourceHandle> handle_;
    std::string name_;
};

struct MonitorContext {
    std::string name;
    std::string template_;
    std::string prompt;
    std::vector<corvane::config::CronSink> notify;
    std::uint64_t poll_secs = 300;
    std::shared_ptr<MonitorSource> source;
    corvane::WeakKernelParts kernel;
    std::shared_ptr<MonitorStore> store;  // null: the cursor lives in `memory_cursor`
    std::shared_ptr<std::optional<std::string>> memory_cursor = std::make_shared<std::optional<std::string>>();
};

// The "{{items}}" text: "- [title](link)" or "- title" per item, one a line.
std::string format_items(const std::vector<FeedItem>& items);

// One poll of the monitor; the error text of a failed one.
boost::asio::awaitable<corvane::Result<void>> poll_once(const MonitorContext& monitor);
// The monitor's task: a poll on every tick of its period, for ever.
boost::asio::awaitable<void> run_monitor(std::shared_ptr<const MonitorContext> monitor);

// config/monitors.yaml: no monitors when it does not exist; its error otherwise.
corvane::Result<std::vector<MonitorSpec>> load_monitors(const std::string& path);

// The monitor store of a non-empty path; null (the failure logged) otherwise.
std::shared_ptr<MonitorStore> open_monitor_store(const std::string& path);
// Starts one task per monitor on `executor` ("Monitor started: <name>"); a
// plug-in source that cannot be made skips only its monitor.
void start_monitors(const corvane::KernelParts& kernel, std::shared_ptr<MonitorStore> store,
                    const std::vector<MonitorSpec>& specs, boost::asio::any_io_executor executor);

}  // namespace brenlow::monitor
