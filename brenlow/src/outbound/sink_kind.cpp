#include "brenlow/outbound/sink_kind.hpp"

#include <vector>

namespace brenlow::outbound {

// Defined by the unit the build writes from the kinds' headers.
void link_sink_kinds();

namespace {

std::vector<const SinkKind*>& registered() {
    static std::vector<const SinkKind*> kinds;
    return kinds;
}

}  // namespace

bool register_sink_kind(const SinkKind& kind) {
    if (!corvane::config::register_cron_sink_kind(*kind.record)) return false;
    registered().push_back(&kind);
    return true;
}

const SinkKind* find_sink_kind(const corvane::config::CronSink& sink) {
    link_sink_kinds();
    for (const SinkKind* kind : registered())
        if (kind->record == sink.kind()) return kind;
    return nullptr;
}

}  // namespace brenlow::outbound
