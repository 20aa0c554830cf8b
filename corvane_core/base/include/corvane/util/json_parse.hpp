#pragma once
// Reading JSON text with a bound on its nesting, and how deeply JSON nests:
// recursive work over a value (copying, comparing, writing it as text with
// the JSON library, converting it for a script engine) takes stack for every
// level.
//
// Every JSON text that comes from outside the process is read with
// read_json: model answers and tool-call arguments, provider bodies, request
// bodies, tool results, channel updates and rows read back from the stores.
// A value it gives nests at most kMaxJsonDepth levels, which any thread's
// stack follows; a deeper text is an error of the one call that read it.
// Reading takes time linear in the text, however many members an object has.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane {

// The deepest nesting of arrays and objects a JSON text from outside may
// have ("[[1]]" nests two).
inline constexpr std::size_t kMaxJsonDepth = 512;

// Why a text gave no value.
struct JsonTextError {
    // The reader's description with its position ("[json.exception.parse_error.101]
    // parse error at line 1, column 3: ..."), or "JSON nested more than 512
    // levels deep".
    std::string message;
    // The byte the reader stopped at, counted from 1 (0 for nesting).
    std::size_t byte = 0;
    bool too_deep = false;
};

// A key that an object of a text gives twice.
struct RepeatedJsonKey {
    std::string key;
    // 1 for a member of the outermost object, 2 for one of an object in it, ...
    std::size_t level = 0;
};

// The one JSON value of `text` (JSON white space around it allowed, nothing
// else). A text that nests arrays and objects more than `max_depth` levels
// deep is refused before anything is built; a caller may ask for less than
// kMaxJsonDepth, never for more. A key given twice in one object keeps the
// later value, in the place of the first. J is Json or nlohmann::json.
template <class J = Json>
Result<J, JsonTextError> read_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
// The same, telling of the first key given twice at the outermost level
// where one is (nothing in `repeated` when no key is).
template <class J = Json>
Result<J, JsonTextError> read_json(std::string_view text, std::size_t max_depth,
                                   std::optional<RepeatedJsonKey>& repeated);

extern template Result<Json, JsonTextError> read_json<Json>(std::string_view, std::size_t);
extern template Result<nlohmann::json, JsonTextError> read_json<nlohmann::json>(std::string_view, std::size_t);
extern template Result<Json, JsonTextError> read_json<Json>(std::string_view, std::size_t,
                                                            std::optional<RepeatedJsonKey>&);
extern template Result<nlohmann::json, JsonTextError> read_json<nlohmann::json>(std::string_view, std::size_t,
                                                                                std::optional<RepeatedJsonKey>&);

// The deepest nesting of arrays and objects in a text read as JSON (strings
// skipped; any text is counted), found without recursion.
std::size_t json_text_nesting(std::string_view text);
// The same for a value ("[[1]]" nests two, a scalar none).
std::size_t json_nesting(const Json& value);

// True when recursive work over JSON nested `depth` levels stays within the
// stack this thread has left.
bool nesting_fits_stack(std::size_t depth);
inline bool json_fits_stack(const Json& value) { return nesting_fits_stack(json_nesting(value)); }

}  // namespace corvane
