#include "corvane/util/json.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/json_write.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>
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

// Finds the members of one object of the ordered type by their keys, without
// scanning: an open-addressing table of member positions (position + 1; 0 is
// a free slot). Made only for an object that grows past kScannedMembers.
class MemberIndex {
public:
    // The position of the member named `key` among `members`, or npos after
    // noting that the member at `added` (the last one) has it.
    template <class Members>
    std::size_t find_or_add(const Members& members, std::string_view key, std::size_t added) {
        if ((added + 1) * 2 > slots_.size()) rebuild(members, added);
        for (std::size_t at = slot_of(key);; at = (at + 1) & mask()) {
            if (slots_[at] == 0) {
                slots_[at] = added + 1;
                return npos;
            }
            if (members[slots_[at] - 1].first == key) return slots_[at] - 1;
        }
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t slot_of(std::string_view key) const { return std::hash<std::string_view>{}(key) & mask(); }

    // Room for twice the members so far and the one being added; the keys
    // before `added` are all different.
    template <class Members>
    void rebuild(const Members& members, std::size_t added) {
        std::size_t size = 16;
        while (size < (added + 1) * 4) size *= 2;
        slots_.assign(size, 0);
        for (std::size_t i = 0; i < added; ++i) {
            std::size_t at = slot_of(members[i].first);
            while (slots_[at] != 0) at = (at + 1) & mask();
            slots_[at] = i + 1;
        }
    }

    std::vector<std::size_t> slots_;
};

// An object of the ordered type keeps its members in a list; its own insert
// looks through every earlier key, which makes an object of n members cost
// n * n / 2 key comparisons. Up to this many members the builder does the
// same (it is quickest for the small objects of model chunks and tool
// arguments); past it, the object's members are found through a MemberIndex.
constexpr std::size_t kScannedMembers = 16;

// Whether J keeps an object's members in a list (Json), not in a search tree
// (nlohmann::json, whose insert costs log n).
template <class J>
constexpr bool kOrderedObject = requires { typename J::object_t::Container; };

// The builder writes no parent links: the library keeps them only with its
// diagnostics, which this build does not use.
static_assert(!JSON_DIAGNOSTICS);

// Builds the value of a text from the library's reader's events, as the
// library's own tree builder does (a key given twice keeps the later value,
// in the place of the first), in time linear in the text: refusing the first
// array or object that opens past the bound, and keeping the reader's
// complaint instead of throwing it. The library's reader keeps its open
// levels on the heap; the bound is for what is done with the value afterwards.
template <class J>
class BoundedBuilder {
public:
    using string_t = typename J::string_t;
    using object_t = typename J::object_t;

    BoundedBuilder(J& root, std::size_t max_depth, std::optional<RepeatedJsonKey>* repeated)
        : root_(root), max_depth_(max_depth), repeated_(repeated) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(typename J::number_integer_t v) { return value(v); }
    bool number_unsigned(typename J::number_unsigned_t v) { return value(v); }
    bool number_float(typename J::number_float_t v, const string_t&) { return value(v); }
    bool string(string_t& v) { return value(std::move(v)); }
    bool binary(typename J::binary_t& v) { return value(std::move(v)); }

    bool key(string_t& name) {
        Level& level = open_.back();
        object_t& object = *level.value->template get_ptr<object_t*>();
        if constexpr (kOrderedObject<J>) {
            // The list of members itself: the object's own [] looks members up by key.
            auto& members = static_cast<typename object_t::Container&>(object);
            std::size_t found = MemberIndex::npos;
            if (members.size() < kScannedMembers) {
                for (std::size_t i = 0; i < members.size() && found == MemberIndex::npos; ++i)
                    if (members[i].first == name) found = i;
                if (found == MemberIndex::npos) members.emplace_back(std::move(name), J());
            } else {
                members.emplace_back(std::move(name), J());
                found = level.index.find_or_add(members, members.back().first, members.size() - 1);
                if (found != MemberIndex::npos) members.pop_back();
            }
            if (found == MemberIndex::npos) {
                member_ = &members.back().second;
            } else {
                repeated(members[found].first);
                member_ = &members[found].second;
            }
        } else {
            auto [at, added] = object.try_emplace(name);
            if (!added) repeated(name);
            member_ = &at->second;
        }
        return true;
    }

    bool start_object(std::size_t) { return open(J::value_t::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(J::value_t::array); }
    bool end_array() { return close(); }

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
    struct Level {
        J* value;
        MemberIndex index;
    };

    // Where the next value goes: the root, the end of the open array, or the
    // member whose key was read last.
    template <class V>
    J* place(V&& v) {
        if (open_.empty()) {
            root_ = J(std::forward<V>(v));
            return &root_;
        }
        J& container = *open_.back().value;
        if (container.is_array()) {
            auto& items = *container.template get_ptr<typename J::array_t*>();
            items.emplace_back(std::forward<V>(v));
            return &items.back();
        }
        *member_ = J(std::forward<V>(v));
        return member_;
    }

    template <class V>
    bool value(V&& v) {
        place(std::forward<V>(v));
        return true;
    }

    bool open(typename J::value_t kind) {
        if (open_.size() >= max_depth_) {
            error_ = JsonTextError{"JSON nested more than " + std::to_string(max_depth_) + " levels deep", 0, true};
            return false;
        }
        open_.push_back(Level{place(kind), MemberIndex()});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    // Noted at the outermost level that repeats a key, the first there.
    void repeated(std::string_view name) {
        if (!repeated_) return;
        if (*repeated_ && (*repeated_)->level <= open_.size()) return;
        *repeated_ = RepeatedJsonKey{std::string(name), open_.size()};
    }

    J& root_;
    std::size_t max_depth_;
    std::optional<RepeatedJsonKey>* repeated_;
    std::vector<Level> open_;
    J* member_ = nullptr;
    JsonTextError error_;
};

template <class J>
Result<J, JsonTextError> read_bounded(std::string_view text, std::size_t max_depth,
                                      std::optional<RepeatedJsonKey>* repeated) {
    J value;
    BoundedBuilder<J> builder(value, std::min(max_depth, kMaxJsonDepth), repeated);
    if (!J::sax_parse(text.begin(), text.end(), &builder)) return Err{builder.take_error()};
    return value;
}

}  // namespace

template <class J>
Result<J, JsonTextError> read_json(std::string_view text, std::size_t max_depth) {
    return read_bounded<J>(text, max_depth, nullptr);
}

template <class J>
Result<J, JsonTextError> read_json(std::string_view text, std::size_t max_depth,
                                   std::optional<RepeatedJsonKey>& repeated) {
    repeated.reset();
    return read_bounded<J>(text, max_depth, &repeated);
}

template Result<Json, JsonTextError> read_json<Json>(std::string_view, std::size_t);
template Result<nlohmann::json, JsonTextError> read_json<nlohmann::json>(std::string_view, std::size_t);
template Result<Json, JsonTextError> read_json<Json>(std::string_view, std::size_t, std::optional<RepeatedJsonKey>&);
template Result<nlohmann::json, JsonTextError> read_json<nlohmann::json>(std::string_view, std::size_t,
                                                                         std::optional<RepeatedJsonKey>&);

std::string to_json_text(const Json& value) {
    if (!value.is_structured()) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Arrays and objects by the writer that does not recurse: the same text.
    std::string out;
    util::append_json_value(out, value);
    return out;
}

}  // namespace corvane
