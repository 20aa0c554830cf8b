#include "brenlow/workflow/definition.hpp"

#include "corvane/config/readers.hpp"

namespace brenlow::workflow {

bool ForEachStep::operator==(const ForEachStep& other) const {
    return id == other.id && over == other.over && item == other.item && concurrency == other.concurrency &&
           max_items == other.max_items && steps == other.steps && collect == other.collect && next == other.next;
}

const std::string& WorkflowStep::id() const {
    return std::visit([](const auto& step) -> const std::string& { return step.id; }, value);
}

corvane::Result<WorkflowSpec, std::string> read_workflow_spec(std::string_view text) {
    namespace config = corvane::config;
    auto doc = config::parse_yaml(text);
    // Only the stream's start and end: the text holds no document at all,
    // which a workflow file may not be (a bare "---" is an empty mapping).
    if (doc && doc->events() <= 2) return corvane::Err{std::string("EOF while parsing a value")};
    auto spec = config::detail::read_parsed<WorkflowSpec>(std::move(doc), config::Flavor::Yaml, {});
    if (!spec) return corvane::Err{spec.error().text()};
    return std::move(*spec);
}

}  // namespace brenlow::workflow
