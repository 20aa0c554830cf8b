/*
 * Renders JSON-shaped templates and gives the resulting text a type again. A recursive walk
 * rebuilds the structure, renders each string value as a template and hands the text on to be read
 * as a literal or as JSON; the first error ends the walk and drops the partial result. The other
 * readers turn rendered text into a condition or a count, each with its own answer for text it
 * does not recognise.
 */
#include "corvane/jinja/retype.hpp"

#include "corvane/jinja/template.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"

namespace corvane::jinja {

namespace {

// Object keys are copied without rendering, and numbers, booleans and null come back unchanged.
Result<Json, Error> walk(const Environment& env, const Json& tmpl, const Context& ctx, RetypeRule rule,
                         const std::string& name, std::size_t depth) {
    if (depth > kMaxNesting)
        return Err{make_error(ErrorKind::RecursionLimit, "template value nested more than " +
                                                             std::to_string(kMaxNesting) + " levels deep")};
    if (tmpl.is_string()) {
        auto t = env.compile(tmpl.get_ref<const std::string&>(), name);
        if (!t) return Err{std::move(t.error())};
        auto text = t->render(ctx);
        if (!text) return Err{std::move(text.error())};
        return retype_text(*text, rule);
    }
    if (tmpl.is_array()) {
        Json out = Json::array();
        for (const auto& item : tmpl) {
            auto v = walk(env, item, ctx, rule, name, depth + 1);
            if (!v) return v;
            out.push_back(std::move(*v));
        }
        return out;
    }
    if (tmpl.is_object()) {
        std::vector<const std::string*> keys;
        keys.reserve(tmpl.size());
        for (auto it = tmpl.begin(); it != tmpl.end(); ++it) keys.push_back(&it.key());
        // Sorted keys make the first reported error independent of the order in which Json
        // iterates.
        std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        Json out = Json::object();
        for (const std::string* key : keys) {
            auto v = walk(env, tmpl.at(*key), ctx, rule, name, depth + 1);
            if (!v) return v;
            out[*key] = std::move(*v);
        }
        return out;
    }
    return tmpl;
}

}  // namespace

Json retype_text(std::string_view rendered, RetypeRule rule) {
    // These spellings are not JSON, so without this exact match "True" would stay a string.
    if (rule == RetypeRule::LiteralsThenJson) {
        if (rendered == "True") return true;
        if (rendered == "False") return false;
        if (rendered == "None") return nullptr;
    }
    if (auto parsed = read_json(rendered, kRetypeJsonDepth)) return std::move(*parsed);
    return std::string(rendered);
}

Result<Json, Error> render_json_template(const Environment& env, const Json& tmpl, const Context& context,
                                         RetypeRule rule, const std::string& name) {
    return walk(env, tmpl, context, rule, name, 0);
}

// Case matters here: "False" fails the condition, but "FALSE" and "no" hold.
bool item_condition_text_holds(std::string_view rendered) {
    const std::string_view t = util::trim_unicode(rendered);
    return !(t.empty() || t == "0" || t == "false" || t == "False");
}

// Stricter than item_condition_text_holds: " Yes " is true and blank text is false, but "2" is an
// error.
Result<bool, std::string> read_condition_text(std::string_view expression, std::string_view rendered) {
    const std::string norm = util::unicode_lower(util::trim_unicode(rendered));
    if (norm == "true" || norm == "yes" || norm == "on" || norm == "1") return true;
    if (norm == "false" || norm == "no" || norm == "off" || norm == "0" || norm.empty()) return false;
    return Err{"condition '" + std::string(expression) + "' did not evaluate to a boolean: " + norm};
}

std::uint64_t read_count_text(std::string_view rendered) {
    std::string_view t = util::trim_unicode(rendered);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return 0;
    std::uint64_t acc = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return 0;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so acc cannot wrap. With acc at 1844674407370955161 a final 5
        // still fits, while a 6 makes the whole count 0, as "-3" and "1.5" do.
        if (acc > (UINT64_MAX - d) / 10) return 0;
        acc = acc * 10 + d;
    }
    return acc;
}

}  // namespace corvane::jinja
