// Texts and times of the sessions API: the last-message preview, stored
// times of the event database, and the template variables of a recorded
// session.
#include <fmt/format.h>

#include <chrono>

#include "brenlow/sessions/sessions.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::sessions {

namespace {

using namespace std::chrono;

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
    // A field that would run past the end yields nothing, so a short text never causes a read out
    // of bounds.
    if (pos + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        // Signs and blanks fail here, so "+5" or " 5" is not taken as a number. A part such as
        // "07" gives 7.
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

// The cut is found by comparing sizes: when the prefix is as long as the text, nothing was dropped
// and no ellipsis is added. A shortened preview is therefore one character longer than the prefix.
std::string message_preview(std::string_view text) {
    std::string_view head = corvane::util::utf8_prefix(text, kPreviewChars);
    if (head.size() == text.size()) return std::string(text);
    return std::string(head) + "\u2026";
}

// Reads the time as UTC. "1970-01-02 00:00:01.5" gives unix_secs 86401 and nanos 500000000. After
// the first 19 characters only a fraction may follow, so a text ending in "Z" or an offset is
// rejected.
std::optional<StoredTime> parse_stored_time(std::string_view text) {
    // YYYY-MM-DD HH:MM:SS
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // The presence checks must stay ahead of the range checks, which dereference the values. A
    // seconds value of 60 is refused.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    // year_month_day takes impossible dates without complaint; ok() is what turns away month 13 or
    // 30 February before sys_days uses the date.
    year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;

    std::uint32_t nanos = 0;
    std::string_view rest = text.substr(19);
    if (!rest.empty()) {
        // The length counts the dot, so 2 to 10 characters mean one to nine digits. The upper
        // limit also keeps scale at 1 or more: ".25" adds 2 * 100000000 and 5 * 10000000.
        if (rest.front() != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
        std::uint32_t scale = 1'000'000'000;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            scale /= 10;
            nanos += static_cast<std::uint32_t>(c - '0') * scale;
        }
    }

    StoredTime out;
    const std::int64_t days_since_epoch = sys_days{date}.time_since_epoch().count();
    // Days before 1970 are negative while the time of day still counts forwards: 1969-12-31
    // 23:59:59 is -86400 + 86399 = -1.
    out.unix_secs = days_since_epoch * 86'400 + *h * 3'600 + *mi * 60 + *s;
    out.nanos = nanos;
    out.rfc3339 = fmt::format("{}T{}{}+00:00", text.substr(0, 10), text.substr(11, 8), corvane::util::rfc3339_fraction(nanos));
    return out;
}

std::string stored_time_rfc3339(std::string_view text) {
    // A text that does not parse is handed back unchanged, so callers may receive something other
    // than RFC 3339.
    if (auto t = parse_stored_time(text)) return std::move(t->rfc3339);
    return std::string(text);
}

// Whole seconds, rounded down. Zero stands for an unreadable time and for one in the future as
// well as for a fresh one.
std::uint64_t stored_time_age_secs(std::string_view text, corvane::platform::UtcTime now) {
    auto t = parse_stored_time(text);
    if (!t) return 0;
    const auto now_ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    std::int64_t now_secs = now_ns / 1'000'000'000;
    std::int64_t now_nanos = now_ns % 1'000'000'000;
    // Division truncates towards zero, so a clock half a second before 1970 gives 0 and
    // -500000000. This turns it into -1 and 500000000, the same form that parse_stored_time
    // returns.
    if (now_nanos < 0) {
        now_nanos += 1'000'000'000;
        --now_secs;
    }
    std::int64_t age = now_secs - t->unix_secs;
    // Borrows a second when the fraction has not come round yet: from 7.9 to 10.2 is 10 - 7 - 1 =
    // 2.
    if (now_nanos < static_cast<std::int64_t>(t->nanos)) --age;
    return age < 0 ? 0 : static_cast<std::uint64_t>(age);
}

std::optional<std::map<std::string, std::string>> created_template_vars(
    const std::vector<corvane::EventRecord>& events) {
    // The highest id wins, whatever the order of the list. If that event has no usable payload the
    // result is empty; older events are not tried.
    const corvane::EventRecord* newest = nullptr;
    for (const auto& e : events)
        if (e.event_type == "session_created" && (!newest || e.id > newest->id)) newest = &e;
    if (!newest || !newest->payload || !newest->payload->is_object()) return std::nullopt;
    auto it = newest->payload->find("template_vars");
    if (it == newest->payload->end() || !it->is_object()) return std::nullopt;
    std::map<std::string, std::string> vars;
    for (const auto& [key, value] : it->items()) {
        // One value that is not a string discards the whole set, so callers never get a partial
        // map. An empty object still gives an empty map, which differs from no result.
        if (!value.is_string()) return std::nullopt;
        vars[key] = value.get<std::string>();
    }
    return vars;
}

}  // namespace brenlow::sessions
