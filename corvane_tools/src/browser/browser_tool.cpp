/*
 * Runs a configured browser tool and turns what the page yields into a tool result.
 * BrowserTool::execute hands its config and the call's arguments to run_session, which opens a
 * page session, sets the arguments as globalThis.input, runs the steps in order and then the
 * optional script. Goto addresses, selectors, typed text and file names are templates rendered
 * with the same input. The steps share a RunState that gathers the last value and the file blocks,
 * and the first failure ends the run.
 */
#include "corvane_tools/browser/browser_tool.hpp"

#include <boost/url/parse.hpp>

#include <limits>
#include <variant>

#include "corvane/api/block.hpp"
#include "corvane/config/write.hpp"
#include "corvane/http/address_guard.hpp"
#include "corvane/http/web_url.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/template.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/base64.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/browser/session.hpp"
#include "corvane_tools/factory/tool_factories.hpp"

namespace corvane::tools {

namespace asio = boost::asio;

namespace browser_tool {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Text that doesn't parse as a URI counts as not http. The scheme is lowered first because schemes
// ignore case, so "HTTPS" passes and "file" doesn't.
bool is_http_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    const std::string scheme = lower_ascii(parsed->scheme());
    return scheme == "http" || scheme == "https";
}

}  // namespace

// Has three outcomes: an error, an empty optional when the text is of another tool kind, or the
// config. Callers must tell the last two apart.
Result<std::optional<BrowserToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto taken = file_is_kind(text, "browser_tool", file);
    if (!taken) return Err{taken.error()};
    if (!*taken) return std::optional<BrowserToolConfig>();
    auto config = read_browser_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    // A name can be present and still blank, so this is checked after the record is read.
    if (util::is_blank(config->name)) return Err{std::string("browser_tool requires a non-empty 'name'")};
    return std::optional<BrowserToolConfig>(std::move(*config));
}

Result<std::optional<BrowserToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

ToolDefinition definition(const BrowserToolConfig& config) {
    return {config.name, config.description, config.parameters, config.ui};
}

Result<std::string, std::string> render_template(std::string_view source, const Json& input) {
    auto compiled = compile_template(source);
    if (!compiled) return Err{compiled.error()};
    return render_compiled(*compiled, input);
}

// Kept apart from rendering so that goto_url can ask the compiled template which variables it
// reads.
Result<jinja::Template, std::string> compile_template(std::string_view source) {
    auto compiled = jinja::EnvironmentBuilder{}.build()->compile(source);
    if (!compiled) return Err{"template error: " + compiled.error().to_string()};
    return std::move(*compiled);
}

Result<std::string, std::string> render_compiled(const jinja::Template& compiled, const Json& input) {
    jinja::Context context;
    // Templates see the arguments under the single name input, not as separate variables.
    if (auto set = context.set_json("input", input); !set) return Err{"template error: " + set.error().to_string()};
    auto rendered = compiled.render(context);
    if (!rendered) return Err{"template error: " + rendered.error().to_string()};
    return std::move(*rendered);
}

// Treats 0 as one second and saturates instead of wrapping: 0 gives 1000, 30 gives 30000, and a
// count whose product would overflow gives the largest value.
std::uint64_t timeout_ms(std::uint64_t timeout_secs) {
    const std::uint64_t secs = std::max<std::uint64_t>(timeout_secs, 1);
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return secs > most / 1000 ? most : secs * 1000;
}

// The first object in the array sets the columns; elements before it that aren't objects are
// stepped over, and an empty one means no table. [1, {"a":2}, {"b":3}] gets the single column "a"
// but keeps all three elements as rows.
std::optional<Json> table_block(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    for (const auto& element : value) {
        if (!element.is_object()) continue;
        if (element.empty()) return std::nullopt;
        api::Block::Table table;
        for (const auto& [key, member] : element.items()) table.columns.push_back(api::TableColumn{key, {}, {}});
        table.rows.assign(value.begin(), value.end());
        return api::Block{std::move(table)}.serialize();
    }
    return std::nullopt;
}

// The bytes go in as base64 because a JSON string can't carry arbitrary binary data.
Json file_block(std::string_view name, std::string_view mime, std::string_view bytes) {
    return api::Block{api::Block::File{std::string(name), std::string(mime), util::base64_encode(bytes)}}.serialize();
}

asio::awaitable<ToolResult> BrowserTool::execute(Json args) {
    auto result = co_await browser::run_session(config_, args);
    if (!result) co_return ToolResult::failure("browser_tool '" + config_.name + "' error: " + result.error());
    co_return std::move(*result);
}

}  // namespace browser_tool

namespace browser {
namespace {

struct GotoTarget {
    std::string url;
    bool chosen_by_input = false;  // the call's input chose the host
};

// A goto address, refused when it comes from the call's input and is not
// http(s): the model must not reach the machine's own files that way.
Result<GotoTarget, std::string> goto_url(std::string_view source, const Json& input) {
    auto compiled = browser_tool::compile_template(source);
    if (!compiled) return Err{compiled.error()};
    auto url = browser_tool::render_compiled(*compiled, input);
    if (!url) return Err{std::move(url.error())};
    // Judged by the template, not by the rendered text: an address written out in the config may
    // have another scheme, while one that reads the input may not.
    const bool from_input = compiled->reads_variable("input");
    if (from_input && !browser_tool::is_http_url(*url))
        return Err{"goto: only http(s) URLs may come from the call's input: " + *url};
    // Reading the input is not enough to count as choosing the host; a template for which
    // url_template_fixes_host holds is treated like a configured address.
    return GotoTarget{std::move(*url), from_input && !corvane::http::url_template_fixes_host(source)};
}

// A host the call's input chose is checked before the browser goes there,
// and from then on every request of the page is.
asio::awaitable<Result<void, std::string>> guard_goto(PageSession& session, const std::string& url) {
    // Read once, so the check of this address and the guard on later requests use the same address
    // rules.
    const auto reach = tool_reach();
    auto checked = corvane::http::check_web_url(url);
    if (!checked) co_return Err{"goto " + url + ": " + checked.error().text()};
    auto target = co_await corvane::http::checked_endpoint(checked->encoded_host(),
                                                           corvane::http::effective_port(*checked), reach->addresses);
    if (!target) co_return Err{"goto " + url + ": " + target.error().text()};
    // The guard is set up once per session. A later goto still has its own host checked above,
    // then returns here.
    if (session.guards_requests()) co_return Result<void, std::string>{};
    co_return co_await session.guard_requests(reach->addresses);
}

// last_value is replaced by each eval step and by the final script, while blocks grows. An unset
// last_value means that no script ran, which is different from a script that gave null.
struct RunState {
    std::optional<Json> last_value;
    Json blocks = Json::array();
};

asio::awaitable<Result<void, std::string>> run_step(PageSession& session, const Step& step, const Json& input,
                                                    std::uint64_t timeout_ms, RunState& run) {
    using R = Result<void, std::string>;
    if (const auto* go = std::get_if<Step::Goto>(&step.value)) {
        auto target = goto_url(go->url, input);
        if (!target) co_return Err{target.error()};
        // Both branches must finish before go_to, since a refusal has to come before the browser
        // starts loading the page.
        if (target->chosen_by_input) {
            if (auto guarded = co_await guard_goto(session, target->url); !guarded) co_return guarded;
        } else if (auto admitted = co_await session.admit_operators_page(target->url); !admitted) {
            co_return admitted;
        }
        co_return co_await session.go_to(std::move(target->url), timeout_ms);
    }
    if (const auto* wait = std::get_if<Step::Wait>(&step.value)) {
        // Without a selector the step goes by its own ms, and the tool's timeout plays no part.
        if (!wait->selector) co_return co_await session.wait_ms(wait->ms);
        auto selector = browser_tool::render_template(*wait->selector, input);
        if (!selector) co_return Err{selector.error()};
        co_return co_await session.wait_for_selector(std::move(*selector), timeout_ms);
    }
    if (const auto* click = std::get_if<Step::Click>(&step.value)) {
        auto selector = browser_tool::render_template(click->selector, input);
        if (!selector) co_return Err{selector.error()};
        co_return co_await session.click(std::move(*selector));
    }
    if (const auto* type = std::get_if<Step::Type>(&step.value)) {
        auto selector = browser_tool::render_template(type->selector, input);
        if (!selector) co_return Err{selector.error()};
        auto text = browser_tool::render_template(type->text, input);
        if (!text) co_return Err{text.error()};
        co_return co_await session.fill(std::move(*selector), std::move(*text));
    }
    if (const auto* check = std::get_if<Step::Check>(&step.value)) {
        auto selector = browser_tool::render_template(check->selector, input);
        if (!selector) co_return Err{selector.error()};
        co_return co_await session.check(std::move(*selector), check->checked);
    }
    if (const auto* eval = std::get_if<Step::Eval>(&step.value)) {
        // The script is passed on as written; unlike selectors and text it is not rendered as a
        // template.
        auto value = co_await session.evaluate(eval->script);
        if (!value) co_return Err{value.error()};
        run.last_value = std::move(*value);
        co_return R{};
    }
    // The kinds handled above have returned, so what remains must be a Pdf or a Screenshot. A kind
    // added to Step needs a branch of its own above, or std::get throws here.
    const bool is_pdf = std::holds_alternative<Step::Pdf>(step.value);
    const std::string& name_source =
        is_pdf ? std::get<Step::Pdf>(step.value).name : std::get<Step::Screenshot>(step.value).name;
    auto name = browser_tool::render_template(name_source, input);
    if (!name) co_return Err{name.error()};
    // Just a starting value, as one of the two branches below replaces it.
    Result<std::string, std::string> bytes = Err{std::string()};
    if (is_pdf) bytes = co_await session.pdf();
    else bytes = co_await session.screenshot();
    if (!bytes) co_return Err{bytes.error()};
    run.blocks.push_back(browser_tool::file_block(*name, is_pdf ? "application/pdf" : "image/png", *bytes));
    co_return R{};
}

// A string is given without quotes. Anything else is dumped with an indent of two, and invalid
// UTF-8 in it is replaced, because the default handler would throw.
std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The prefix starts where the text does, so its size is all that is needed to shorten the string
// in place.
std::string cut(std::string text) {
    const auto prefix = util::utf8_prefix(text, browser_tool::kMaxContentChars);
    if (prefix.size() != text.size()) text.resize(prefix.size());
    return text;
}

}  // namespace

asio::awaitable<Result<ToolResult, std::string>> run_session(const BrowserToolConfig& config, const Json& args) {
    const std::uint64_t timeout_ms = browser_tool::timeout_ms(config.timeout_secs);
    // The timeout may be as large as the unsigned maximum, which would turn negative in signed
    // milliseconds. The cap of 2^40 ms, about 34 years, also leaves room for the conversion to
    // nanoseconds in a timer.
    const auto reply_wait = std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, std::uint64_t{1} << 40));
    auto session = co_await PageSession::open(reply_wait);
    if (!session) co_return Err{session.error()};
    const Json input = config::sort_keys(args);
    // JSON text is used as a script expression here. The closing "true" becomes the result, so the
    // page doesn't send the whole input back.
    auto handed = co_await session->evaluate("globalThis.input = " + to_json_text(input) + "; true");
    if (!handed) co_return Err{handed.error()};

    RunState run;
    for (const auto& step : config.steps)
        if (auto done = co_await run_step(*session, step, input, timeout_ms, run); !done) co_return Err{done.error()};
    // Runs after the steps, so its value takes the place of one left by an eval step.
    if (config.script) {
        auto value = co_await session->evaluate(*config.script);
        if (!value) co_return Err{value.error()};
        run.last_value = std::move(*value);
    }

    ToolResult result;
    if (run.last_value) {
        // Sorted once, before the text, the table and the data are made from it, so they agree on
        // key order.
        Json value = config::sort_keys(*run.last_value);
        // Just the text is shortened; data keeps the full value. The table has to be built before
        // the value is moved into data.
        result.content = cut(value_text(value));
        if (auto table = browser_tool::table_block(value)) run.blocks.push_back(std::move(*table));
        result.data = std::move(value);
    } else {
        // With no script value the page's own text is the answer, and an empty page gets a fixed
        // sentence so that the content isn't blank.
        auto text = co_await session->page_text();
        if (!text) co_return Err{text.error()};
        result.content = cut(std::move(*text));
        if (result.content.empty()) result.content = "Page loaded (empty body).";
    }
    if (!run.blocks.empty()) result.visual = std::move(run.blocks);
    co_return result;
}

}  // namespace browser

}  // namespace corvane::tools
