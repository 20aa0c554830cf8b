#include "corvane_tools/archive/archive_tool_config.hpp"
#include "corvane_tools/browser/step.hpp"
#include "corvane_tools/geo/geo_config.hpp"
#include "corvane_tools/json_tool/json_tool_config.hpp"
#include "corvane_tools/pdf/pdf_tool_config.hpp"
#include "corvane_tools/sql/init_spec.hpp"
#include "corvane_tools/state/state_tool_config.hpp"
#include "corvane_tools/subagent/subagent_tool_config.hpp"
#include "corvane_tools/tool_file/ui_config.hpp"
#include "support/record_readers.hpp"

namespace corvane::tools::testkit {

void add_part_readers(Readers& readers) {
    readers["step"] = yaml<Step>;
    readers["steps"] = yaml<std::vector<Step>>;
    readers["ui_common"] = yaml<std::optional<CommonUiConfig>>;
    readers["ui_fetch"] = yaml<std::optional<FetchUiConfig>>;
    readers["ui_geo"] = yaml<std::optional<GeoUiConfig>>;
    readers["value_filter"] = yaml<ValueFilter>;
    readers["archive"] = yaml<ArchiveConfig>;
    readers["filter_def"] = yaml<FilterDef>;
    readers["sort"] = yaml<SortDef>;
    readers["budget"] = yaml<SubagentBudgetConfig>;
    readers["init"] = yaml<std::optional<InitSpec>>;
    readers["search"] = yaml<SearchSpec>;
    readers["pdf"] = yaml<PdfConfig>;
}

}  // namespace corvane::tools::testkit
