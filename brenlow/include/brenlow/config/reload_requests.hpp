#pragma once
// Reloads asked for by a signal (SIGHUP), as the watcher's own: through the
// reload plan, under its gate. The object exists before the plan does, since
// the signal is caught from the program's start; a request that comes before
// the plan is set, or after stop(), is logged and dropped. Requests that come
// while one waits for the gate are one reload. Owned by a shared_ptr.
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "brenlow/config/watcher.hpp"

namespace brenlow::config {

class ReloadRequests : public std::enable_shared_from_this<ReloadRequests> {
public:
    // The plan reloads run and the executor they run on.
    void set_plan(ReloadPlan plan, boost::asio::any_io_executor executor);
    // The server stops: no reload starts any more.
    void stop();

    // Asks for one reload because of `why` (the signal's name); logged.
    // Returns at once. False when none was started or queued for it.
    bool request(std::string_view why);

private:
    std::mutex mu_;
    std::optional<ReloadPlan> plan_;
    std::optional<boost::asio::any_io_executor> executor_;
    bool queued_ = false;  // a reload waits for the gate
    bool stopped_ = false;
};

}  // namespace brenlow::config
