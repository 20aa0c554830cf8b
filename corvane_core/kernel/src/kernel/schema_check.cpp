// The validator pulls in <regex>, whose internals trip a false g++ 12 warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// At -O3 g++ 12 reports a false -Wrestrict inside valijson's JSON pointer
// code (std::string::replace in replaceAllInPlace) once it is inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <exception>

#include "corvane/util/json.hpp"
#include "corvane/values/tool.hpp"

namespace corvane::kernel {
namespace {

// Turns the validator's path ("<root>", "[key]", "[0]", ...) into a JSON Pointer.
std::string json_pointer(const std::vector<std::string>& context) {
    std::string out;
    for (std::size_t i = 0; i < context.size(); ++i) {
        std::string step = context[i];
        if (i == 0 && step == "<root>") continue;
        if (step.size() >= 2 && step.front() == '[' && step.back() == ']') step = step.substr(1, step.size() - 2);
        out.push_back('/');
        for (char c : step) {
            if (c == '~') out += "~0";
            else if (c == '/') out += "~1";
            else out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> validate_against_schema(const Json& schema, const Json& value) {
    // The validator's adapter works on the unordered document type.
    nlohmann::json schema_doc = nlohmann::json::parse(to_json_text(schema));
    nlohmann::json value_doc = nlohmann::json::parse(to_json_text(value));

    valijson::Schema compiled;
    try {
        valijson::SchemaParser parser;
        valijson::adapters::NlohmannJsonAdapter schema_adapter(schema_doc);
        parser.populateSchema(schema_adapter, compiled);
    } catch (const std::exception& e) {
        return std::string("invalid output_schema: ") + e.what();
    }

    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter value_adapter(value_doc);
    bool ok = false;
    try {
        ok = validator.validate(compiled, value_adapter, &results);
    } catch (const std::exception& e) {
        return std::string("invalid output_schema: ") + e.what();
    }
    if (ok) return std::nullopt;

    std::string out;
    std::size_t kept = 0;
    valijson::ValidationResults::Error err;
    while (kept < 5 && results.popError(err)) {
        if (kept++) out += "; ";
        out += json_pointer(err.context) + ": " + err.description;
    }
    if (kept == 0) out = ": value does not match the schema";
    return out;
}

}  // namespace corvane::kernel
