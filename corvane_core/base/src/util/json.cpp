#include "corvane/util/json.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/json_write.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace corvane {

std::size_t json_text_nesting(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

namespace {

// The library's tree builder, refusing the first array or object that opens
// past the bound, and keeping the reader's complaint instead of throwing it.
// The library's reader keeps its open levels on the heap; the bound is for
// what is done with the value afterwards.
template <class J>
class BoundedBuilder {
public:
    BoundedBuilder(J& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(typename J::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(typename J::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(typename J::number_float_t v, const typename J::string_t& s) { return dom_.number_float(v, s); }
    bool string(typename J::string_t& v) { return dom_.string(v); }
    bool binary(typename J::binary_t& v) { return dom_.binary(v); }
    bool key(typename J::string_t& v) { return dom_.key(v); }
    bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        if constexpr (std::is_same_v<Exception, typename J::parse_error>) {
            error_ = JsonTextError{e.what(), e.byte, false};
        } else {
            error_ = JsonTextError{e.what(), 0, false};  // a number beyond the range of a double, say
        }
        return false;
    }

    JsonTextError take_error() { return std::move(error_); }

private:
    bool deeper() {
        if (++depth_ <= max_depth_) return true;
        error_ = JsonTextError{"JSON nested more than " + std::to_string(max_depth_) + " levels deep", 0, true};
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<J> dom_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
    JsonTextError error_;
};

}  // namespace

template <class J>
Result<J, JsonTextError> read_json(std::string_view text, std::size_t max_depth) {
    J value;
    BoundedBuilder<J> builder(value, std::min(max_depth, kMaxJsonDepth));
    if (!J::sax_parse(text.begin(), text.end(), &builder)) return Err{builder.take_error()};
    return value;
}

template Result<Json, JsonTextError> read_json<Json>(std::string_view, std::size_t);
template Result<nlohmann::json, JsonTextError> read_json<nlohmann::json>(std::string_view, std::size_t);

std::string to_json_text(const Json& value) {
    if (!value.is_structured()) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Arrays and objects by the writer that does not recurse: the same text.
    std::string out;
    util::append_json_value(out, value);
    return out;
}

}  // namespace corvane
