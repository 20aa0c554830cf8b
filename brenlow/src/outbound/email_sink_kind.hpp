#pragma once
// The e-mail sink: the run's report sent by mail through an SMTP server (agent_email.cpp).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "brenlow/outbound/sink_kind.hpp"
#include "brenlow/outbound/sink_records.hpp"

namespace brenlow::outbound {

struct EmailSinkKind {
    using Record = EmailSink;
    static boost::asio::awaitable<void> deliver(const SinkReach& reach, const Record& sink, const RunReport& report);
    static boost::asio::awaitable<std::optional<std::string>> refused_address(const Record& sink, bool limited);
    static std::optional<std::string> secrets_problem(const Record& sink, bool stored, const SinkEnvCheck& env_problem);
};

inline const SinkKindRegistration<EmailSinkKind> kEmailSinkKind;

}  // namespace brenlow::outbound
