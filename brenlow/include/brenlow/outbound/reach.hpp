#pragma once
// What a job's sinks may reach. A job registered by an operator limited to
// templates keeps that operator's limits (CronJobSpec::created_by): every
// agent, live session, workflow and store scope it names is checked when the
// job is registered and again before each sink is served. Every address a
// sink posts to passes the server's one address gate (the hosts of
// `tools.allow_hosts` admitted), whoever made the job.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "brenlow/outbound/outbound.hpp"
#include "brenlow/outbound/sink_records.hpp"
#include "corvane/server_config/cron_job.hpp"

namespace brenlow::outbound {

// The limits of the job's creator; none for a job of the administrator, of
// the files or of a script.
std::optional<Limits> limits_of(const corvane::config::CronJobSpec& spec);

// The session an agent sink writes to: its own, or "<producer>:<source>:to:<template>".
std::string agent_session(const AgentSink& sink, const std::string& producer,
                          const std::string& source);
// The scope a messages_db sink writes to: its own, or "<producer>:run:<source>".
std::string messages_db_scope(const std::optional<std::string>& scope, const std::string& producer,
                              const std::string& source);

// Why the session may not be used under the limits: it is a live session of
// a template outside them ("session 'x' is a session of template 'beta'").
// None when it may (a session that does not live is made for the caller's
// template).
std::optional<std::string> refused_session(const corvane::SessionTable* sessions, const std::string& session_id,
                                           const Limits& limits);

// Why the sink may not be served for the producer's source (a job's name)
// under the limits; none when it may. Agent sinks: a template of the limits
// and a session that is none of another template's; messages_db: the job's
// own scope or a live session of its templates; workflow: a workflow whose
// every agent is of its templates; plug-in sinks: never.
std::optional<std::string> refused_sink(const SinkReach& reach, const corvane::config::CronSink& sink,
                                        const std::string& producer, const std::string& source, const Limits& limits);

// Why the address gate refuses the address the sink sends to (a webhook's
// URL; with limits, an e-mail sink's SMTP host too): the gate's text. None
// when it passes, and when the name does not resolve now (it is checked
// again when the sink connects).
boost::asio::awaitable<std::optional<std::string>> refused_address(const corvane::config::CronSink& sink,
                                                                   bool limited);

}  // namespace brenlow::outbound
