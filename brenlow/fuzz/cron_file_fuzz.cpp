// libFuzzer target: arbitrary text read by the typed YAML/JSON reader as a
// cron file and as an agent file (whose `cron` section holds jobs), with the
// sink kinds the server registers, so that every kind's record is read from
// a job's `notify` list. Every read ends in a value, written back as JSON,
// or a failure with its text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brenlow/outbound/sink_records.hpp"
#include "brenlow/workflow/workflow_sink.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/write.hpp"
#include "corvane/server_config/cron_file.hpp"
#include "corvane/server_config/cron_sink.hpp"

using namespace corvane;

namespace {

// The server registers these through its sink kinds (outbound/sink_kind.hpp);
// here only their records, which is what the reader needs.
const bool kKindsRegistered = [] {
    namespace o = brenlow::outbound;
    for (const config::CronSinkKind* kind :
         {&o::LogSink::sink_kind(), &o::WebhookSink::sink_kind(), &o::TelegramSink::sink_kind(),
          &o::MessagesDbSink::sink_kind(), &o::AgentSink::sink_kind(), &o::EmailSink::sink_kind(),
          &o::PluginSink::sink_kind(), &brenlow::workflow::WorkflowSink::sink_kind()})
        config::register_cron_sink_kind(*kind);
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kKindsRegistered;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto cron = config_yaml::read_cron_file(text, "cron.yaml")) {
        (void)config::json_text(*cron);
    } else {
        (void)cron.error().text();
    }
    if (auto agents = config_yaml::read_agents_file(text, "agents.yaml")) {
        (void)config::json_text(*agents);
    } else {
        (void)agents.error().text();
    }
    return 0;
}
