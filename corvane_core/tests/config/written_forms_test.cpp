// The two written forms of a declared record, the JSON value and the text
// written straight into a buffer, are the same text for every kernel event
// kind, whatever the values hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "corvane/config/write.hpp"
#include "corvane/config/write_payload_text.hpp"
#include "corvane/util/json_write.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/record_values.hpp"

using namespace corvane;
using namespace std::chrono;

namespace {

// Builds sample events from varied texts, optional strings and instants, and compares two
// independently written texts of each. The first test compares the JSON line with the serialised
// JSON value; the second does the same for the payload form, for the kinds that can be written
// directly. Both take their events from `every_kind` and collect the type names they met, so a
// kind without a sample shows up as a wrong count at the end.
const Pid kPid = *Pid::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
const Pid kParent = *Pid::parse("ffffffff-1111-4222-8333-444444444444");
// A whole second, so any fraction in a written time comes from the offset that `at` adds.
const platform::UtcTime kTime = platform::UtcTime(seconds(1797502830));
// The limits give the integer writers their longest digits. The largest 64-bit value,
// 18446744073709551615, fits neither a signed 64-bit integer nor a double exactly, so a detour
// through either in one of the two forms would show.
constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

// Texts that exercise the string writer: escapes, control characters,
// multi-byte characters and bytes that are not UTF-8.
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    "line\nbreak\ttab\r\b\f \x01\x1f\x7f",
    "Привет, мир 🌍",
    "bad \xFF byte",
    "cut \xD0",
    std::string("nul \0 inside", 12),
};

// The cast brings the offset to the clock's own tick. If that tick is coarser than a nanosecond,
// the remainder is dropped towards zero, and a 1ns offset then gives `kTime` itself.
platform::UtcTime at(nanoseconds extra) { return kTime + duration_cast<platform::UtcTime::duration>(extra); }

// A new event kind needs at least one entry here, or the counts in both tests fall short. A kind
// has several entries where its fields can take different shapes.
std::vector<KernelEvent> every_kind(const std::string& text, const OptText& opt, platform::UtcTime time) {
    using namespace events;
    // Derived from `opt` but different from it, so two swapped fields would be noticed: "u" gives
    // the session "u-s". With the invalid byte, the session has it in the middle of the string and
    // `opt` has it at the end.
    const OptText session = opt ? OptText(*opt + "-s") : OptText();
    // The keys are out of order at both levels, so the two forms must also agree on the order in
    // which they write an object's keys.
    const Json payload = Json::parse(R"({"z":1,"a":[{"y":2.5,"b":null}],"m":"x"})");
    // `ToolResult` appears with no JSON value, with an object and with an explicit JSON null,
    // since an absent value and a null one are distinct inputs. The smallest int in `Terminated`
    // has no positive counterpart, which breaks a writer that negates first. `RateLimited` covers
    // a whole double, a huge one, negative zero, and NaN and infinity, for which JSON has no
    // number.
    return {
        TurnStart{kPid, session, opt, kU64, time},
        Token{{text, false}, kPid, session, opt, time},
        Token{{text, true}, kPid, session, opt, time, 3},
        events::ToolCall{kPid, session, opt, {text, "fetch", R"({"url":"https://example.org/?a=1&b=\"2\""})"}, time},
        events::ToolResult{kPid, session, opt, "fetch", text, true, opt, std::nullopt, time},
        events::ToolResult{kPid, session, opt, "chart", text, false, text, payload, time},
        events::ToolResult{kPid, session, opt, "chart", text, false, {}, Json(nullptr), time},
        ToolProgress{kPid, session, opt, text, text, time},
        TurnEnd{kPid, session, opt, {kU32, 0, kU32, 7, kU64}, time},
        StateChange{kPid, session, opt, text, "running", time},
        events::Error{kPid, session, opt, text, time},
        Spawned{kPid, session, opt, text, kParent, time},
        Spawned{kPid, session, opt, text, std::nullopt, time},
        Terminated{kPid, session, opt, -1, time},
        Terminated{kPid, session, opt, std::numeric_limits<int>::min(), time},
        BudgetConsumed{kPid, session, opt, kU32, 0, 1, 2, kU32, std::nullopt, time},
        BudgetConsumed{kPid, session, opt, 15, 10, 5, 0, 115, kU32, time},
        BudgetExhausted{kPid, session, opt, BudgetLevel::Group, 30, kU32, time},
        Cost{kPid, session, opt, kU64, time},
        RateLimited{kPid, session, opt, 100, 12.0, 600, time},
        RateLimited{kPid, session, opt, 100, 0.1, kU32, time},
        RateLimited{kPid, session, opt, 100, 1e300, 0, time},
        RateLimited{kPid, session, opt, 100, -0.0, 0, time},
        RateLimited{kPid, session, opt, 100, std::nan(""), 0, time},
        RateLimited{kPid, session, opt, 100, -std::numeric_limits<double>::infinity(), 0, time},
        ScheduleBlocked{kPid, session, opt, text, time},
        SessionCreated{kPid, text, opt, "assistant", std::nullopt, time},
        SessionResumed{kPid, "s1", opt, text, TemplateVars{{text, text}, {"city", "Omsk"}}, time},
        SessionClosed{kPid, "s1", opt, "assistant", TemplateVars{}, time},
        SessionExpired{kPid, "s1", opt, "assistant", std::nullopt, kU64, time},
        WorkflowStepStarted{kPid, text, "st1", opt, "agent", kU32, time},
        WorkflowStepFinished{kPid, "r1", text, opt, "tool", "failed", opt, kU32, opt, time},
    };
}

}  // namespace

TEST(WrittenForms, EveryEventKindsLineIsItsJsonValuesText) {
    const std::vector<OptText> optionals = {std::nullopt, std::string("u"), std::string("bad \xFF")};
    // The offsets vary the digits of the fraction: none, trailing zeros, leading zeros, and zeros
    // between digits as in .007001. The negative one crosses a second boundary: 1.5 s before
    // ...830 is ...828.5.
    const std::vector<nanoseconds> instants = {0ns, 120ms, 5us, 1ns, 7ms + 1us, -1500ms};
    // The set keeps views while the events are destroyed after each inner loop, so `event_type()`
    // has to return text that outlives its event.
    std::set<std::string_view> kinds;
    for (const auto& text : kTexts)
        for (const auto& opt : optionals)
            for (const auto instant : instants)
                for (const auto& event : every_kind(text, opt, at(instant))) {
                    const std::string line = event.to_json_line();
                    SCOPED_TRACE(line);
                    EXPECT_EQ(line, to_json_text(event.to_json()));
                    kinds.insert(event.event_type());
                }
    // The set holds distinct names, so two kinds sharing one name would fail this just as a kind
    // without a sample would.
    EXPECT_EQ(kinds.size(), std::variant_size_v<KernelEvent::Kind>);
}

// The payload form (what the event database keeps) written straight as text
// is the text of its JSON value with every object's keys sorted, for every
// kind whose payload holds no fractional number, no JSON value and no value
// of a writer of its own.
TEST(WrittenForms, EveryEventKindsPayloadTextIsItsSortedJsonValuesText) {
    // These pin at compile time which kinds are left out of the comparison below. The final count
    // subtracts exactly these three, so a change to the writable set has to be made in both
    // places.
    static_assert(!config::payload_text_writable<events::RateLimited>(), "a fractional number");
    static_assert(!config::payload_text_writable<events::ToolResult>(), "a JSON value");
    static_assert(!config::payload_text_writable<events::Spawned>(), "a process id, written by a writer of its own");
    static_assert(config::payload_text_writable<events::SessionResumed>());
    static_assert(config::payload_text_writable<events::BudgetConsumed>());
    const std::vector<OptText> optionals = {std::nullopt, std::string("u"), std::string("bad \xFF")};
    std::set<std::string_view> written;
    for (const auto& text : kTexts)
        for (const auto& opt : optionals)
            for (const auto& event : every_kind(text, opt, kTime))
                std::visit(
                    [&](const auto& e) {
                        using E = std::decay_t<decltype(e)>;
                        // For the other kinds the branch is discarded at compile time, so
                        // `append_payload_text` is never instantiated for a type it cannot write.
                        if constexpr (config::payload_text_writable<E>()) {
                            std::string direct;
                            config::append_payload_text(direct, e);
                            std::string sorted;
                            util::append_json_value(sorted, config::write_value(e, {.payload = true}), true);
                            EXPECT_EQ(direct, sorted) << event.event_type();
                            // Recorded inside the branch, so a kind that stops being writable
                            // lowers the count instead of silently going unchecked.
                            written.insert(event.event_type());
                        }
                    },
                    event.kind());
    // All but those three.
    EXPECT_EQ(written.size(), std::variant_size_v<KernelEvent::Kind> - 3);
}
