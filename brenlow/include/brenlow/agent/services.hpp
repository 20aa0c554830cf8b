#pragma once
// What the agent detail uses: the kernel's templates, processes, budget
// groups and tools, the event database and the configuration source.
#include <memory>

#include "brenlow/config/shared_source_info.hpp"

namespace corvane {
class BudgetBook;
class EventDb;
class ProcessTable;
class TemplateShelf;
class ToolCatalog;
}  // namespace corvane

namespace brenlow::agent {

struct Services {
    std::shared_ptr<corvane::TemplateShelf> templates;       // the template shown
    std::shared_ptr<const corvane::ProcessTable> processes;  // its processes
    std::shared_ptr<const corvane::BudgetBook> budgets;      // its budget group
    std::shared_ptr<corvane::ToolCatalog> tools;             // its tools' definitions
    std::shared_ptr<corvane::EventDb> event_db;
    config::SharedSourceInfo config_source;
};

}  // namespace brenlow::agent
