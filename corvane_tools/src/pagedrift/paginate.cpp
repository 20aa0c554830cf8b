// The paging loop: the items of every page, following next-page tokens.
#include "corvane_tools/pagedrift/send.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane_tools/pagedrift/tool.hpp"

namespace corvane::tools::pagedrift {

boost::asio::awaitable<ToolResult> paginate(const LoadedPagedrift& tool, const Json& input, std::string_view method,
                                            const std::string& url, const RequestBody& body,
                                            const HeaderList& headers, const ProgressSink& progress) {
    const PaginationConfig& paging = *tool.fetch.config.pagination;
    const std::string fingerprint = body_fingerprint(body);
    Json items = Json::array();
    std::string current = url;
    std::uint64_t pages = 0;
    std::optional<std::string> kept;
    for (;;) {
        const std::string key = std::string(method) + "\x01" + current + "\x01" + fingerprint;
        auto page = co_await send_logged(tool.fetch, method, current, body, headers, key, progress);
        if (!page) co_return std::move(page.error());
        auto parsed = read_json(page->body);
        if (!parsed) {
            ToolResult shown = co_await extract_output(tool, page->body, input, std::nullopt);
            if (page->cut) add_cut_note(shown);
            co_return shown;
        }
        const Json* list = paging.items_field ? find_at_path(*parsed, *paging.items_field) : &*parsed;
        if (list && list->is_array())
            for (const auto& item : *list) items.push_back(item);
        const Json* token = find_at_path(*parsed, paging.token_field);
        ++pages;
        if (!token || !token->is_string() || token->get_ref<const std::string&>().empty()) break;
        const std::string& next = token->get_ref<const std::string&>();
        if (items.size() >= paging.max_items || pages >= paging.max_pages) {
            kept = next;
            break;
        }
        current = set_query_param(current, paging.token_param, next);
    }
    Json info = Json::object();
    info["has_more"] = kept.has_value();
    info["next_token"] = kept ? Json(*kept) : Json(nullptr);
    info["returned"] = items.size();
    info["total"] = nullptr;
    Json out = Json::object();
    out["items"] = std::move(items);
    out["page_info"] = std::move(info);
    co_return ToolResult::ok(pretty_json(out));
}

}  // namespace corvane::tools::pagedrift
