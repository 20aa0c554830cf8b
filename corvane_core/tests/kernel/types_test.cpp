/*
 * Checks the text forms of the kernel's small value types: process ids, errors and state scope
 * keys. Ids are made at random to check their layout and their way through text and back, and from
 * fixed bytes where an exact text is compared. The error and scope tests build their values
 * directly and compare the whole string, so a change of wording fails here.
 */
#include <gtest/gtest.h>

#include <set>

#include "corvane/values/error.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/syscall.hpp"

using namespace corvane;

TEST(Pid, IsRandomVersion4WithShortForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        Pid p = Pid::new_random();
        auto full = p.hyphenated();
        ASSERT_EQ(full.size(), 36u);
        // In the 8-4-4-4-12 layout the third group starts at index 14 with the version digit. The
        // fourth starts at 19, where the variant's top bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(full[14], '4');
        EXPECT_NE(std::string("89ab").find(full[19]), std::string::npos);
        EXPECT_EQ(p.short_str(), full.substr(0, 8));
        EXPECT_EQ(Pid::parse(full), p);
        seen.insert(full);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Pid, ShortFormIgnoresTheRest) {
    Uuid::Bytes a{0x12, 0x34, 0x56, 0x78, 1, 2, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
    Uuid::Bytes b = a;
    // Only the last byte differs, so the ids are unequal while their first four bytes give the
    // same short form.
    b[15] = 2;
    Pid pa{Uuid(a)}, pb{Uuid(b)};
    EXPECT_NE(pa, pb);
    EXPECT_EQ(pa.short_str(), "12345678");
    EXPECT_EQ(pa.short_str(), pb.short_str());
    EXPECT_EQ(log_full(pa), "Pid(12345678-0102-4000-8000-000000000001)");
    EXPECT_EQ(log_full(std::optional<Pid>()), "None");
    EXPECT_EQ(log_full(std::optional<Pid>(pa)), "Some(Pid(12345678-0102-4000-8000-000000000001))");
}

TEST(Pid, ParseRejectsMalformedText) {
    // The last two have the full 36 characters, so a check of the length alone would let them
    // through.
    for (const char* bad : {"", "1234", "12345678-0102-4000-8000-00000000000g", "12345678x0102-4000-8000-000000000001"})
        EXPECT_FALSE(Pid::parse(bad)) << bad;
}

TEST(KernelError, DisplayTexts) {
    Uuid::Bytes raw{0xab, 0xcd, 0xef, 0x01, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        KernelError error;
        const char* text;
    } cases[] = {
        {KernelError::process_not_found(Pid(Uuid(raw))), "process not found: abcdef01"},
        {KernelError::tool_not_found("x"), "tool not found: x"},
        {KernelError::access_denied("nope"), "access denied: nope"},
        {KernelError::budget_exhausted(), "budget exhausted"},
        {KernelError::invalid_state("Recv not yet fully implemented"), "invalid state: Recv not yet fully implemented"},
        {KernelError::channel_closed(), "IPC channel closed"},
        {KernelError::checkpoint_not_found(), "checkpoint not found"},
        {KernelError::state_store_not_configured(), "state store not configured"},
        {KernelError::state_error("io"), "state error: io"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(StateScope, KeyText) {
    // The id follows the first colon unchanged, so it may hold colons of its own.
    EXPECT_EQ((StateScope{StateScope::Kind::User, "tg:42"}.key()), "user:tg:42");
    EXPECT_EQ((StateScope{StateScope::Kind::Agent, ""}.key()), "agent:");
    EXPECT_EQ((StateScope{StateScope::Kind::Session, "s1"}.key()), "session:s1");
}
