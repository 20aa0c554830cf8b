#pragma once
// The kinds of sink the server delivers to, each registered from its own
// area. A kind declares its record (a kind of cron sink, cron_sink.hpp) and
// what it does in a traits structure, in a header named
// `<kind>_sink_kind.hpp` in the area's source folder, with one registration
// handle of it:
//
//     struct WebhookSinkKind {
//         using Record = WebhookSink;
//         static boost::asio::awaitable<void> deliver(const SinkReach& reach, const WebhookSink& sink,
//                                                     const RunReport& report);
//         // Optional: why the sink may not be served under an operator's limits.
//         static std::optional<std::string> refused(const SinkReach& reach, const WebhookSink& sink,
//                                                   const std::string& producer, const std::string& source,
//                                                   const Limits& limits);
//         // Optional: why the address gate refuses the address it sends to.
//         static boost::asio::awaitable<std::optional<std::string>> refused_address(const WebhookSink& sink,
//                                                                                  bool limited);
//         // Optional: why a job may not hold the sink for the secrets it reads.
//         static std::optional<std::string> secrets_problem(const WebhookSink& sink, bool stored,
//                                                           const SinkEnvCheck& env_problem);
//     };
//     inline const SinkKindRegistration<WebhookSinkKind> kWebhookSinkKind;
//
// The handle registers the record's kind with the typed reader and the
// delivery here. The build includes every such header of brenlow's source
// folders into one unit that this registry links (brenlow/CMakeLists.txt),
// so no registration is dropped by the linker.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

#include "brenlow/outbound/outbound.hpp"
#include "corvane/server_config/cron_sink.hpp"

namespace brenlow::outbound {

// Why a sink may not read the named environment variable; none when it may,
// or when no name is given.
using SinkEnvCheck = std::function<std::optional<std::string>(const std::optional<std::string>& name)>;

struct SinkKind {
    const corvane::config::CronSinkKind* record = nullptr;
    boost::asio::awaitable<void> (*deliver)(const SinkReach& reach, const corvane::config::CronSinkValue& sink,
                                            const RunReport& report) = nullptr;
    // Null: any operator may have the sink served.
    std::optional<std::string> (*refused)(const SinkReach& reach, const corvane::config::CronSinkValue& sink,
                                          const std::string& producer, const std::string& source,
                                          const Limits& limits) = nullptr;
    // Null: the sink sends to no address of its own.
    boost::asio::awaitable<std::optional<std::string>> (*refused_address)(const corvane::config::CronSinkValue& sink,
                                                                         bool limited) = nullptr;
    // Why a job (`stored`: one registered while the server runs) may not
    // hold the sink for the secrets it reads; null: it reads none.
    std::optional<std::string> (*secrets_problem)(const corvane::config::CronSinkValue& sink, bool stored,
                                                  const SinkEnvCheck& env_problem) = nullptr;
};

// Registers a kind that lives as long as the program, and its record's kind
// with the typed reader. A second kind of the same tag is refused: the first
// stays and the call returns false.
bool register_sink_kind(const SinkKind& kind);
// The delivery of a sink's kind; null for a kind nobody registered.
const SinkKind* find_sink_kind(const corvane::config::CronSink& sink);

template <class Kind>
class SinkKindRegistration {
public:
    using Record = typename Kind::Record;

    SinkKindRegistration() : kind_{&Record::sink_kind(), &deliver, refused(), refused_address(), secrets_problem()} {
        register_sink_kind(kind_);
    }
    SinkKindRegistration(const SinkKindRegistration&) = delete;
    SinkKindRegistration& operator=(const SinkKindRegistration&) = delete;

    const SinkKind& kind() const { return kind_; }

private:
    using Value = corvane::config::CronSinkValue;
    static const Record& record(const Value& value) {
        return static_cast<const corvane::config::CronSinkOf<Record>&>(value).value;
    }
    static boost::asio::awaitable<void> deliver(const SinkReach& reach, const Value& sink, const RunReport& report) {
        return Kind::deliver(reach, record(sink), report);
    }
    static constexpr auto refused() {
        using Refused = decltype(SinkKind::refused);
        if constexpr (requires { &Kind::refused; })
            return Refused{[](const SinkReach& reach, const Value& sink, const std::string& producer,
                              const std::string& source, const Limits& limits) {
                return Kind::refused(reach, record(sink), producer, source, limits);
            }};
        else
            return Refused{};
    }
    static constexpr auto refused_address() {
        using RefusedAddress = decltype(SinkKind::refused_address);
        if constexpr (requires { &Kind::refused_address; })
            return RefusedAddress{
                [](const Value& sink, bool limited) { return Kind::refused_address(record(sink), limited); }};
        else
            return RefusedAddress{};
    }

    static constexpr auto secrets_problem() {
        using SecretsProblem = decltype(SinkKind::secrets_problem);
        if constexpr (requires { &Kind::secrets_problem; })
            return SecretsProblem{[](const Value& sink, bool stored, const SinkEnvCheck& env_problem) {
                return Kind::secrets_problem(record(sink), stored, env_problem);
            }};
        else
            return SecretsProblem{};
    }

    SinkKind kind_;
};

}  // namespace brenlow::outbound
