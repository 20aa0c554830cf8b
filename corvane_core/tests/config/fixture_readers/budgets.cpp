// The budget readers of the fixture files.
#include "corvane/config/budget_config.hpp"
#include "readers.hpp"

namespace corvane::config::fixture {

void add_budget_readers(ReaderMap& readers) {
    readers.insert({
        {"budgets_file", yaml<BudgetsFile>},
        {"budget_group", yaml<BudgetGroupConfig>},
        {"budget_messages", yaml<BudgetMessagesConfig>},
    });
}

}  // namespace corvane::config::fixture
