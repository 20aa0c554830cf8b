// Memory, logging, JSON readers, clock, sleep and stop flag, called as a
// plug-in calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "corvane/util/json.hpp"
#include "corvane/util/time_format.hpp"
#include "lib/callbacks.hpp"
#include "support/plugins.hpp"

using namespace corvane;
using namespace corvane::plugin_host;
using test_plugins::text;
using test_plugins::text_of;

namespace {

// Calls go through the static table, which has no call context; tests that need one build a
// CallTable themselves. The member order matters, because h is initialised from host. v turns a
// PluginJson into the opaque pointer type that the JSON callbacks take.
struct Callbacks : ::testing::Test {
    test_plugins::HostTable host;
    const HostApi* h = host.static_table();
    const JsonValue* v(const PluginJson& json) { return reinterpret_cast<const JsonValue*>(&json); }
};

}  // namespace

// An allocation of zero bytes gives address 1, which is not null but must not be dereferenced
// either. Freeing has to recognise it.
TEST_F(Callbacks, AllocZeroIsAddressOneAndFreeOfItDoesNothing) {
    void* zero = h->alloc(h, 0);
    EXPECT_EQ(zero, reinterpret_cast<void*>(1));
    h->free(h, AbiBuf{static_cast<std::uint8_t*>(zero), 0});
    auto* block = static_cast<std::uint8_t*>(h->alloc_buffer(h, 16));
    // A fresh block must be zeroed, so a plug-in may rely on unset fields being null or 0.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
    h->free_buffer(h, AbiBuf{block, 16});
    // A null pointer is ignored even when the length claims three bytes.
    h->free(h, AbiBuf{nullptr, 3});
}

TEST_F(Callbacks, AllocBeyondTheSignedRangeIsAHostFailure) {
    // The size is 2^63, one more than the largest signed 64-bit value. The callback throws instead
    // of returning null, and guarded turns such a throw into a failed call.
    EXPECT_THROW(h->alloc(h, 9223372036854775808ull), HostFailure);
}

TEST_F(Callbacks, JsonReaders) {
    PluginJson doc = PluginJson::parse(R"({"a": 1, "f": 3.0, "big": 18446744073709551615, "neg": -5,
                                           "s": "text", "list": [true, false], "o": {"x": null}})");
    // A missing value reads as JSON null, so a plug-in can chain lookups without testing every
    // pointer.
    EXPECT_EQ(h->json_type(h, nullptr), CV_JSON_NULL);
    EXPECT_EQ(h->json_type(h, v(doc)), CV_JSON_OBJECT);
    const JsonValue* f = h->json_member(h, v(doc), text("f"));
    EXPECT_EQ(h->json_type(h, f), CV_JSON_FLOAT);
    // Numbers are not converted to integers: 3.0 is a float, so json_int gives 0 and not 3.
    EXPECT_EQ(h->json_int(h, f), 0);
    EXPECT_EQ(h->json_float(h, f), 3.0);
    const JsonValue* big = h->json_member(h, v(doc), text("big"));
    EXPECT_EQ(h->json_type(h, big), CV_JSON_INTEGER);
    // 2^64 - 1 does not fit a signed 64-bit integer. The type is still integer, but only
    // json_float gives a usable, rounded value.
    EXPECT_EQ(h->json_int(h, big), 0);
    EXPECT_NEAR(h->json_float(h, big), 1.8e19, 1e18);
    EXPECT_EQ(h->json_int(h, h->json_member(h, v(doc), text("neg"))), -5);
    EXPECT_EQ(h->json_int(h, h->json_member(h, v(doc), text("a"))), 1);
    const JsonValue* s = h->json_member(h, v(doc), text("s"));
    EXPECT_EQ(text_of(h->json_str(h, s)), "text");
    // Length means elements of a list or members of an object; a string has length 0 and its size
    // is in the view that json_str returns.
    EXPECT_EQ(h->json_len(h, s), 0u);
    EXPECT_EQ(h->json_str(h, f).ptr, nullptr);
    const JsonValue* list = h->json_member(h, v(doc), text("list"));
    EXPECT_EQ(h->json_len(h, list), 2u);
    EXPECT_EQ(h->json_bool(h, h->json_at(h, list, 0)), 1);
    EXPECT_EQ(h->json_bool(h, h->json_at(h, list, 1)), 0);
    // The list has the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(h->json_at(h, list, 2), nullptr);
    // There is no truthiness: a non-empty string still reads as false.
    EXPECT_EQ(h->json_bool(h, s), 0);
    EXPECT_EQ(h->json_len(h, v(doc)), 7u);
    // Member names are case-sensitive, and asking a list for a member gives null rather than an
    // error.
    EXPECT_EQ(h->json_member(h, v(doc), text("A")), nullptr);
    EXPECT_EQ(h->json_member(h, list, text("a")), nullptr);
    EXPECT_EQ(h->json_type(h, h->json_member(h, h->json_member(h, v(doc), text("o")), text("x"))), CV_JSON_NULL);
    EXPECT_EQ(h->json_float(h, s), 0.0);
}

TEST_F(Callbacks, LogLinesCarryTheLevelPrefix) {
    struct Case {
        std::uint32_t level;
        std::string line;
    };
    // Levels above 4 are not rejected: 5 is written as trace.
    const Case cases[] = {{0, "[plugin][trace] x\n"}, {1, "[plugin][debug] x\n"}, {2, "[plugin][info] x\n"},
                          {3, "[plugin][warn] x\n"},  {4, "[plugin][error] x\n"}, {5, "[plugin][trace] x\n"}};
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        h->log(h, c.level, text("x"));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
    ::testing::internal::CaptureStderr();
    // Text that is not UTF-8 and a null view with a length both become empty text, but the line
    // itself is still written.
    h->log(h, 2, AbiStr{reinterpret_cast<const std::uint8_t*>("\xff"), 1});
    h->log(h, 2, AbiStr{nullptr, 4});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[plugin][info] \n[plugin][info] \n");
}

TEST_F(Callbacks, SleepIsCappedAtOneMinute) {
    // Checking the computed duration keeps the test quick. The input 60001 is the first value that
    // the cap changes, and the largest 32-bit value must not overflow.
    EXPECT_EQ(callbacks::sleep_duration(60001), std::chrono::milliseconds(60000));
    EXPECT_EQ(callbacks::sleep_duration(4294967295u), std::chrono::milliseconds(60000));
    EXPECT_EQ(callbacks::sleep_duration(250), std::chrono::milliseconds(250));
    EXPECT_EQ(callbacks::sleep_duration(0), std::chrono::milliseconds(0));
}

TEST_F(Callbacks, SleepOfZeroReturnsAtOnce) {
    auto start = std::chrono::steady_clock::now();
    h->sleep_ms(h, 0);
    h->sleep_ms(h, 5);
    // Only the lower bound is checked, since a busy machine may sleep longer than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

TEST_F(Callbacks, NowIsRfc3339WithOffsetInACallAndNothingWithoutOne) {
    // The view starts out non-null, so the test can tell a cleared output from one left untouched.
    AbiStr none{reinterpret_cast<const std::uint8_t*>("x"), 1};
    h->now(h, &none);
    EXPECT_EQ(none.ptr, nullptr);
    EXPECT_EQ(none.len, 0u);

    CallTable table(host.library, PluginCallContext{});
    AbiStr a, b;
    // Both times are fetched before either is read: the second call must not invalidate the text
    // returned by the first.
    table.host()->now(table.host(), &a);
    table.host()->now(table.host(), &b);
    EXPECT_THAT(text_of(a), ::testing::MatchesRegex(
                                R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00)"));
    EXPECT_THAT(text_of(b), ::testing::EndsWith("+00:00"));  // both views still valid
    // The form at a whole second and 120 ms past one.
    using namespace std::chrono;
    // The fraction appears only when there is one. A whole second gives 19 characters plus the 6
    // of "+00:00", which makes 25; 120 ms adds ".120".
    platform::UtcTime whole = sys_days(year{2030} / January / 2) + hours{3} + minutes{4} + seconds{5};
    EXPECT_EQ(util::format_rfc3339_offset(whole), "2030-01-02T03:04:05+00:00");
    EXPECT_EQ(util::format_rfc3339_offset(whole).size(), 25u);
    EXPECT_EQ(util::format_rfc3339_offset(whole + milliseconds{120}), "2030-01-02T03:04:05.120+00:00");
}

TEST_F(Callbacks, IsCancelledReadsTheCallsStopFlag) {
    // Without a call there is nothing to stop, so the static table answers 0.
    EXPECT_EQ(h->is_cancelled(h), 0);
    PluginCallContext ctx;
    // The flag is shared, not copied by value: this handle is taken before ctx is moved away, and
    // a store through it is seen by the running call.
    auto flag = ctx.stop_flag;
    CallTable table(host.library, std::move(ctx));
    EXPECT_EQ(table.host()->is_cancelled(table.host()), 0);
    flag->store(true);
    EXPECT_EQ(table.host()->is_cancelled(table.host()), 1);
}

TEST_F(Callbacks, ContextCallbacksFailThroughTheStaticTable) {
    // Address 1 is only a marker and is not read. It shows that a failing state_get writes null to
    // its output instead of leaving it alone.
    const JsonValue* value = reinterpret_cast<const JsonValue*>(1);
    EXPECT_EQ(h->state_get(h, text("user"), text("k"), &value), 1);
    EXPECT_EQ(value, nullptr);
    AbiStr reply{reinterpret_cast<const std::uint8_t*>("x"), 1};
    LlmRequest request{};
    request.user = text("hi");
    EXPECT_EQ(h->llm(h, &request, &reply), 1);
    EXPECT_EQ(reply.ptr, nullptr);
    EXPECT_EQ(h->run_agent(h, text("t"), text("s"), text("u"), text("m"), &reply), 1);
    EXPECT_EQ(reply.len, 0u);
}
