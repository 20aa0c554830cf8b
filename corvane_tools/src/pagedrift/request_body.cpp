#include "corvane_tools/pagedrift/request_body.hpp"
#include "corvane_tools/pagedrift/response_helpers.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "corvane/jinja/template.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/platform/random_access_file.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/pagedrift/fetch.hpp"
#include "corvane/util/text.hpp"

namespace corvane::tools::pagedrift {
namespace {

namespace fs = std::filesystem;

bool reads_input(const jinja::Environment& env, std::string_view text) {
    auto compiled = env.compile(text);
    return compiled && compiled->reads_variable("input");
}

// The lexical rule for a path made from the call's input: relative, with
// no root and no parent component.
std::optional<std::string> lexical_problem(const std::string& path) {
    const fs::path p(path);
    if (p.has_root_name() || p.has_root_directory()) return "absolute paths are not allowed";
    for (const auto& part : p)
        if (part == "..") return "parent directory components are not allowed";
    return std::nullopt;
}

struct FileRead {
    std::string data;
    std::string error;  // empty when read
};

// A file the call's input named: through the path guard, as every tool reads one.
FileRead read_call_file(const std::string& path) {
    if (auto problem = lexical_problem(path)) return {{}, *problem};
    auto read = platform::read_permitted_file(path, tool_reach()->files);
    if (read) return {std::move(*read), {}};
    if (read.error().refused) return {{}, "not readable by tools: " + read.error().message};
    return {{}, read.error().message};
}

// A file the tool file names: the operator's own.
FileRead read_operator_file(const std::string& path) {
    auto read = platform::read_file_bytes(path);
    if (!read) return {{}, read.error().message};
    return {std::move(*read), {}};
}

FileRead read_file(const RequestBody::File& file) {
    return file.confined ? read_call_file(file.path) : read_operator_file(file.path);
}

std::string file_name_of(const std::string& path) {
    const auto name = fs::path(path).filename().string();
    if (name.empty() || name == "." || name == ".." || !util::is_valid_utf8(name)) return "file";
    return name;
}

std::string form_pairs_json(HeaderList pairs) {
    std::sort(pairs.begin(), pairs.end());
    Json out = Json::array();
    for (auto& [name, value] : pairs) out.push_back(Json::array({name, value}));
    return to_json_text(out);
}

}  // namespace

bool is_user_agent(std::string_view name) {
    static constexpr std::string_view kName = "user-agent";
    if (name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

Result<RequestBody, std::string> render_body(const FetchConfig& config, const jinja::Environment& env,
                                             const Json& input) {
    if (config.body) {
        auto text = render_template(env, *config.body, input);
        if (!text) return Err{"body template: " + text.error()};
        return RequestBody{RequestBody::Text{std::move(*text)}};
    }
    if (config.json) {
        jinja::Context context;
        if (auto set = context.set_json("input", input); !set)
            return Err{"json body template: " + set.error().to_string()};
        auto value = template_value_to_json(env, *config.json, context);
        if (!value) return Err{"json body template: " + value.error()};
        return RequestBody{RequestBody::JsonValue{sort_keys(config.omit_empty ? prune_empty(*value) : *value)}};
    }
    if (config.form) {
        RequestBody::Form form;
        for (const auto& [name, tmpl] : *config.form) {
            auto value = render_template(env, tmpl, input);
            if (!value) return Err{"form '" + name + "' template: " + value.error()};
            form.pairs.emplace_back(name, std::move(*value));
        }
        return RequestBody{std::move(form)};
    }
    if (config.multipart) {
        RequestBody::Multipart multipart;
        for (const auto& [name, tmpl] : config.multipart->fields) {
            auto value = render_template(env, tmpl, input);
            if (!value) return Err{multipart_field_error(name, std::move(value.error()))};
            multipart.fields.emplace_back(name, std::move(*value));
        }
        for (const auto& [name, tmpl] : config.multipart->files) {
            auto path = render_template(env, tmpl, input);
            if (!path) return Err{multipart_file_error(name, std::move(path.error()))};
            const bool confined = reads_input(env, tmpl);
            if (confined) {
                if (auto problem = lexical_problem(*path)) return Err{"multipart file '" + *path + "': " + *problem};
            }
            multipart.files.push_back({name, std::move(*path), confined});
        }
        return RequestBody{std::move(multipart)};
    }
    return RequestBody{RequestBody::None{}};
}

Json prune_empty(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) {
            Json pruned = prune_empty(member);
            const bool empty = pruned.is_null() || (pruned.is_string() && pruned.get_ref<const std::string&>().empty()) ||
                               ((pruned.is_array() || pruned.is_object()) && pruned.empty());
            if (!empty) out[key] = std::move(pruned);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(prune_empty(element));
        return out;
    }
    return value;
}

boost::asio::awaitable<Result<corvane::http::Request, std::string>> build_body(std::string_view method,
                                                                               std::string url,
                                                                               const RequestBody& body,
                                                                               const HeaderList& headers) {
    std::string upper(method);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper != "GET" && upper != "POST" && upper != "PUT" && upper != "PATCH" && upper != "DELETE")
        co_return Err{"unsupported HTTP method: " + upper};
    corvane::http::Request request;
    request.method = upper;
    request.url = std::move(url);
    if (const auto* text = std::get_if<RequestBody::Text>(&body.value)) {
        request.body = text->text;
    } else if (const auto* json = std::get_if<RequestBody::JsonValue>(&body.value)) {
        request.body = to_json_text(json->value);
        request.headers.emplace_back("Content-Type", "application/json");
    } else if (const auto* form = std::get_if<RequestBody::Form>(&body.value)) {
        for (const auto& [name, value] : form->pairs) {
            if (!request.body.empty()) request.body += '&';
            request.body += form_encode(name) + "=" + form_encode(value);
        }
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    } else if (const auto* multipart = std::get_if<RequestBody::Multipart>(&body.value)) {
        std::vector<corvane::http::MultipartPart> parts;
        for (const auto& [name, value] : multipart->fields) parts.push_back({name, value, std::nullopt, std::nullopt});
        // All files in one trip to the blocking pool (the work is a named
        // value: a temporary inside co_await is not destroyed reliably).
        auto read_all = [files = multipart->files] {
            std::vector<FileRead> out;
            for (const auto& file : files) out.push_back(read_file(file));
            return out;
        };
        std::vector<FileRead> reads = co_await platform::run_blocking(std::move(read_all));
        for (std::size_t i = 0; i < reads.size(); ++i) {
            const auto& file = multipart->files[i];
            if (!reads[i].error.empty()) co_return Err{"multipart file '" + file.path + "': " + reads[i].error};
            parts.push_back({file.name, std::move(reads[i].data), file_name_of(file.path), std::nullopt});
        }
        request.multipart = std::move(parts);
    }
    const bool own_type = std::holds_alternative<RequestBody::None>(body.value) ||
                          std::holds_alternative<RequestBody::Text>(body.value);
    if (own_type && std::none_of(headers.begin(), headers.end(), [](const auto& h) {
                         return corvane::util::ascii_iequals(h.first, "content-type");
                     }))
        request.omit_headers.emplace_back("Content-Type");  // no content type of the client's own choosing
    for (const auto& [name, value] : headers) {
        if (is_user_agent(name)) continue;
        if (auto problem = corvane::http::header_problem(name, value)) co_return Err{std::move(*problem)};
        request.headers.emplace_back(name, value);
    }
    co_return request;
}

std::string body_fingerprint(const RequestBody& body) {
    return std::visit(
        [](const auto& b) -> std::string {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, RequestBody::None>) {
                return {};
            } else if constexpr (std::is_same_v<T, RequestBody::Text>) {
                return b.text;
            } else if constexpr (std::is_same_v<T, RequestBody::JsonValue>) {
                return to_json_text(b.value);
            } else if constexpr (std::is_same_v<T, RequestBody::Form>) {
                return form_pairs_json(b.pairs);
            } else {
                HeaderList files;
                for (const auto& f : b.files) files.emplace_back(f.name, f.path);
                return fmt::format("[{},{}]", form_pairs_json(b.fields), form_pairs_json(files));
            }
        },
        body.value);
}

}  // namespace corvane::tools::pagedrift
