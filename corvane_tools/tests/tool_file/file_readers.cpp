#include "corvane_tools/tool_file/tool_config.hpp"
#include "corvane_tools/visual/data_parameter.hpp"
#include "support/record_readers.hpp"

namespace corvane::tools::testkit {
namespace {

// A tool file read by the record of the kind named in the case.
Output kind_reader(const Json& c) {
    auto r = read_tool_config(c.at("kind").get<std::string>(), yaml_text(c));
    if (!r) return Err{config::make_error("no such kind")};
    if (!*r) return Err{std::move(r->error())};
    return tool_config_json(**r, options_of(c));
}

// The loader's way: first parse, the kind that takes the file, its record.
Output tool_file(const Json& c) {
    auto r = read_tool_file(yaml_text(c));
    if (!r) return Err{std::move(r.error())};
    if (!*r) return Json{{"kind", nullptr}};
    return Json{{"kind", std::string((*r)->kind())}, {"config", tool_config_json((*r)->config)}};
}

Output first_parse(const Json& c) {
    auto r = parse_tool_file(yaml_text(c));
    if (!r) return Err{std::move(r.error())};
    auto taker = r->taker();
    return Json{{"document", r->document},
                {"kind", json_or_null(r->kind)},
                {"taker", taker ? Json(std::string(*taker)) : Json(nullptr)}};
}

// The completed schema; completing it again must change nothing.
Output data_parameter(const Json& c) {
    const std::string tool = c.at("tool").get<std::string>();
    const std::string_view description =
        tool == "table" ? visual_tool::kTableDataDescription : visual_tool::kChartDataDescription;
    Json once = visual_tool::with_data_parameter(c.at("json"), description);
    Json twice = visual_tool::with_data_parameter(once, description);
    if (twice != once) return Err{config::make_error("not idempotent: " + twice.dump())};
    return once;
}

}  // namespace

void add_file_readers(Readers& readers) {
    readers["tool_file"] = tool_file;
    readers["first_parse"] = first_parse;
    readers["kind"] = kind_reader;
    readers["data_parameter"] = data_parameter;
    for (std::string_view kind : kToolKinds) readers[std::string(kind)] = kind_reader;
}

}  // namespace corvane::tools::testkit
