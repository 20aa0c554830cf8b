#include "corvane/config/json_first.hpp"
#include "corvane_tools/pagedrift/pagedrift_config.hpp"
#include "support/record_readers.hpp"

namespace corvane::tools::testkit {
namespace {

// A value read from a JSON value with the Json flavour's rules.
template <class T>
Output json(const Json& c) {
    T out{};
    if (auto st = config::read_from_json(c.at("json"), out); !st) return Err{std::move(st.error())};
    return config::to_json(out, options_of(c));
}

// Failures of the functions that take a JSON value and give a text.
template <class T>
Output text_result(Result<T, std::string> r) {
    if (!r) return Err{config::make_error(std::move(r.error()))};
    return config::to_json(*r);
}

}  // namespace

void add_fetch_readers(Readers& readers) {
    readers["fetch"] = yaml<FetchConfig>;
    readers["pagination"] = yaml<PaginationConfig>;
    readers["fetch_auth"] = yaml<FetchAuthConfig>;
    readers["oauth2"] = yaml<Oauth2Config>;
    readers["sign"] = yaml<SignConfig>;
    readers["multipart"] = yaml<MultipartConfig>;
    readers["fetch_profile"] = [](const Json& c) { return written(read_fetch_profile(yaml_text(c)), c); };
    readers["path_opt"] = yaml<PathOpt>;
    readers["path_opts"] = yaml<std::vector<PathOpt>>;
    readers["when"] = yaml<WhenCondition>;
    readers["filters"] = yaml<std::map<std::string, pagedrift::LookupFilter>>;
    readers["filter_json"] = [](const Json& c) { return text_result(pagedrift::parse_filter(c.at("json"))); };
    readers["source"] = yaml<SourceConfig>;
    readers["html_field"] = yaml<HtmlFieldConfig>;
    readers["extract"] = yaml<config::OrderedMap<FieldConfig>>;
    readers["field_json"] = [](const Json& c) { return text_result(pagedrift::read_field_config(c.at("json"))); };
    readers["transform_json"] = [](const Json& c) { return text_result(pagedrift::parse_transform(c.at("json"))); };
    readers["transform_list_json"] = json<TransformList>;
    readers["compute_condition_json"] = json<ComputeCondition>;
    readers["item_field_json"] = json<SimpleFieldMap>;
}

}  // namespace corvane::tools::testkit
