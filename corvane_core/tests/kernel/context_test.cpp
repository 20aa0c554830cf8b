/*
 * Checks how a conversation context stays within its token limit and how it keeps a written form
 * of its messages between requests. Messages arrive through push, which applies the limit and
 * drops unpaired tool results by itself, or are put straight into the messages vector, after which
 * the trimming tests call trim. The strategies are told apart by what stays in messages and what
 * lands in summary. The last tests run a counting writer over a changing context and compare the
 * result with a full rewrite, which checks both the text and how much was written again.
 */
#include <gtest/gtest.h>

#include <functional>

#include "corvane/kernel/context.hpp"

using namespace corvane;

namespace {

// Old messages are folded into the summary once the estimate exceeds max, but the newest keep
// messages stay even when they exceed it on their own.
Context summarize(std::uint32_t max, std::size_t keep = 8) {
    return Context(TrimStrategy{TrimStrategy::Summarize{keep}}, max);
}

// The ids pair this message with later Message::tool results, which are swept when no call carries
// their id. The empty content counts as one token and folds to a bare line feed.
Message assistant_calling(std::vector<std::string> ids) {
    Message m = Message::assistant("");
    // The optional must hold a vector before the loop can reach through it.
    m.tool_calls = std::vector<ToolCallRequest>{};
    for (auto& id : ids) m.tool_calls->push_back({id, "t", "{}"});
    return m;
}

}  // namespace

// The division rounds down and works on bytes, not characters: 7 bytes give 1 and 8 give 2. The
// last case is four Cyrillic letters of two bytes each, so it gives 2 as well.
TEST(Context, EstimateCountsBytesOverFourAtLeastOne) {
    struct Case {
        std::string content;
        std::uint32_t tokens;
    } cases[] = {{"", 1}, {"1234567", 1}, {"12345678", 2}, {std::string(400, 'x'), 100},
                 {"\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3", 2}};
    for (const auto& c : cases) EXPECT_EQ(estimate_message_tokens(Message::user(c.content)), c.tokens) << c.content;
}

TEST(Context, EmptyTrimCreatesNoSummary) {
    Context c = summarize(0);
    c.trim();
    EXPECT_TRUE(c.messages.empty());
    EXPECT_FALSE(c.summary);
}

// Three one-token messages make exactly 3; folding starts only above the limit.
TEST(Context, EstimateEqualToLimitIsKept) {
    Context c = summarize(3);
    for (int i = 0; i < 3; ++i) c.push(Message::user("a"));
    EXPECT_EQ(c.messages.size(), 3u);
    EXPECT_FALSE(c.summary);
}

// The ninth push makes 9 tokens against a limit of 5, yet only "0" is folded, because the default
// keep of 8 wins over the limit.
TEST(Context, SummarizeKeepsRecentEvenOverLimit) {
    Context c = summarize(5);
    for (int i = 0; i < 9; ++i) c.push(Message::user(std::to_string(i)));
    EXPECT_EQ(c.messages.size(), 8u);
    ASSERT_TRUE(c.summary);
    EXPECT_EQ(c.summary->text, "0\n");
    EXPECT_EQ(c.summary->folded_count, 1u);
    EXPECT_EQ(c.messages.front().content, "1");

    // Eight messages of 25 tokens make 200 against a limit of 1, but none lies beyond the kept
    // eight, so no summary is created.
    Context d = summarize(1);
    for (int i = 0; i < 8; ++i) d.push(Message::user(std::string(100, 'x')));
    EXPECT_EQ(d.messages.size(), 8u);
    EXPECT_FALSE(d.summary);
}

// From the ninth push on, each push folds one message and appends it to the same summary: m0 to
// m11 are folded in order, m12 to m19 stay.
TEST(Context, ZeroLimitKeepsNewestEightAndFoldsTheRest) {
    Context c = summarize(0);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        c.push(Message::user("m" + std::to_string(i)));
        if (i < 12) expected += "m" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(c.messages.size(), 8u);
    EXPECT_EQ(c.summary->text, expected);
    EXPECT_EQ(c.summary->folded_count, 12u);
}

TEST(Context, FoldTextHasOneLineFeedPerMessage) {
    // With nothing to keep and no tokens allowed, the whole list is folded in one trim. The empty
    // message still adds its line feed and is counted.
    Context c = summarize(0, 0);
    c.messages = {Message::user("a"), Message::user(""), Message::user("b")};
    c.trim();
    EXPECT_TRUE(c.messages.empty());
    EXPECT_EQ(c.summary->text, "a\n\nb\n");
    EXPECT_EQ(c.summary->folded_count, 3u);
}

// The limit of 1000 is far away, so messages vanish here only for want of a matching call. A tool
// message with no call id at all is swept just like one whose id nobody asked for.
TEST(Context, UnpairedToolResultsAreSwept) {
    Context c = summarize(1000);
    c.push(Message::user("hi"));
    Message orphan;
    orphan.role = Role::Tool;
    orphan.content = "x";
    c.push(orphan);
    c.push(Message::tool("nope", "y"));
    EXPECT_EQ(c.messages.size(), 1u);
    c.push(assistant_calling({"c1"}));
    c.push(Message::tool("c1", "ok"));
    EXPECT_EQ(c.messages.size(), 3u);
}

// Folding stops after the assistant message, since the remaining 4 tokens fit the limit and two
// messages must be kept. The results then go without leaving text, so folded_count is 1 although
// three messages disappeared.
TEST(Context, FoldingAnAssistantDropsItsResultsUnsummarised) {
    Context c = summarize(4, 2);
    c.push(assistant_calling({"c1", "c2"}));
    c.push(Message::tool("c1", std::string(8, 'r')));  // 2 tokens
    c.push(Message::tool("c2", std::string(8, 's')));  // 2 tokens: 5 in all, one is folded
    // The assistant message is folded; both results lose their call and are swept.
    EXPECT_TRUE(c.messages.empty());
    EXPECT_EQ(c.summary->text, "\n");
    EXPECT_EQ(c.summary->folded_count, 1u);
}

// The estimates are 1 + 1 + 2 + 2 = 6 against a limit of 3. Folding the call leaves 5, so the
// result is next at the front and its text reaches the summary; folding the u message leaves 2,
// which fits. A sweep between the folds would lose RESULT.
TEST(Context, ToolResultAtTheFrontIsFoldedBeforeTheSweep) {
    Context c = summarize(3, 1);
    c.messages = {assistant_calling({"c1"}), Message::tool("c1", "RESULT"), Message::user(std::string(8, 'u'))};
    c.messages.push_back(Message::user(std::string(8, 'v')));
    c.trim();
    ASSERT_TRUE(c.summary);
    EXPECT_EQ(c.summary->text, "\nRESULT\nuuuuuuuu\n");
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].content, "vvvvvvvv");
}

TEST(Context, DropOldestAndSlidingWindow) {
    // One message of 10 tokens exceeds the limit of 2, and this strategy has no minimum to keep,
    // so even the only message goes.
    Context drop(TrimStrategy{TrimStrategy::DropOldest{}}, 2);
    drop.push(Message::user(std::string(40, 'x')));
    EXPECT_TRUE(drop.messages.empty());
    EXPECT_FALSE(drop.summary);

    // The window cuts ten one-token messages to three, which fit the limit of 5.
    Context win(TrimStrategy{TrimStrategy::SlidingWindow{3}}, 5);
    for (int i = 0; i < 10; ++i) win.messages.push_back(Message::user(std::string(4, char('a' + i))));
    win.trim();
    ASSERT_EQ(win.messages.size(), 3u);
    EXPECT_EQ(win.messages.back().content, "jjjj");

    // Here the limit cuts further than the window: three messages of 2 tokens make 6, so one more
    // goes to reach 4.
    Context tight(TrimStrategy{TrimStrategy::SlidingWindow{3}}, 4);
    for (int i = 0; i < 10; ++i) tight.messages.push_back(Message::user(std::string(8, char('a' + i))));
    tight.trim();
    EXPECT_EQ(tight.messages.size(), 2u);
    EXPECT_EQ(tight.estimated_tokens(), 4u);
}

TEST(Context, CopyKeepsSummary) {
    Context c = summarize(0, 1);
    c.push(Message::user("a"));
    c.push(Message::user("b"));
    Context d = c;
    ASSERT_TRUE(d.summary);
    EXPECT_EQ(d.summary->text, "a\n");
    EXPECT_EQ(d.summary->folded_count, 1u);
}

namespace {

// A writer that shows each message it is given, and counts them.
struct CountingWriter {
    std::size_t calls = 0;
    Context::MessageWriter writer() {
        // The closure points back at this object, so the counter must outlive every use of the
        // writer.
        return [this](std::string& out, const Message& m) {
            ++calls;
            out += std::string(role_name(m.role)) + ":" + m.content;
            if (m.tool_call_id) out += "@" + *m.tool_call_id;
            if (m.tool_calls) out += "#" + std::to_string(m.tool_calls->size());
        };
    }
};

// The reference result uses a counter of its own, so computing it leaves the count under test
// untouched. Commas stand between messages only.
std::string written_afresh(const Context& context) {
    std::string out;
    CountingWriter fresh;
    auto write = fresh.writer();
    for (std::size_t i = 0; i < context.messages.size(); ++i) {
        if (i > 0) out += ',';
        write(out, context.messages[i]);
    }
    return out;
}

}  // namespace

// The written form kept with the context is what writing every message
// afresh gives, after each kind of change; only the messages new or changed
// since the last request are written again.
TEST(Context, WrittenMessagesAreWhatWritingThemAfreshGives) {
    struct Case {
        const char* change;
        std::function<void(Context&)> apply;
        std::size_t written;  // messages the writer is given for it
    };
    // The cases run in order on one context, each starting from what the one before left behind.
    const Case cases[] = {
        {"one more message", [](Context& c) { c.push(Message::user("u3")); }, 1},
        {"nothing", [](Context&) {}, 0},
        {"a turn taken back", [](Context& c) {
             // Both messages are gone again before the next request, so the writer never sees
             // them.
             const auto seq = c.next_seq();
             c.push(Message::user("u4"));
             c.push(Message::assistant("a4"));
             c.remove_from_seq(seq);
         }, 0},
        {"the oldest folded into the summary", [](Context& c) {
             // The push makes seven one-token messages, and four are folded to get down to 3. Only
             // a3 is new to the writer; the two older survivors are reused. Raising the limit
             // again keeps later cases from folding.
             c.max_tokens = 3;
             c.push(Message::assistant("a3"));
             c.max_tokens = 1000;
         }, 1},
        {"a call and its result", [](Context& c) {
             c.push(assistant_calling({"c1"}));
             c.push(Message::tool("c1", "r1"));
         }, 2},
        {"a result whose call went", [](Context& c) {
             c.push(Message::tool("gone", "r"));
         }, 0},
        {"messages assigned directly", [](Context& c) {
             c.messages = {Message::system("s"), Message::user("x")};
         }, 2},
        {"everything gone", [](Context& c) { c.messages.clear(); }, 0},
    };
    Context context = summarize(1000, 2);
    for (const char* text : {"s", "u1", "a1", "u2", "a2"}) context.push(Message::user(text));
    CountingWriter counting;
    // The address of this object identifies the format, not its value: kOtherFormat below is zero
    // too and still counts as another writer.
    static const char kFormat = 0;
    EXPECT_EQ(context.written_messages(&kFormat, counting.writer()), written_afresh(context));
    EXPECT_EQ(counting.calls, 5u);
    for (const auto& c : cases) {
        c.apply(context);
        counting.calls = 0;
        EXPECT_EQ(context.written_messages(&kFormat, counting.writer()), written_afresh(context)) << c.change;
        EXPECT_EQ(counting.calls, c.written) << c.change;
    }
    // A copy carries the written form along; another writer starts afresh.
    context.push(Message::user("again"));
    EXPECT_EQ(context.written_messages(&kFormat, counting.writer()), written_afresh(context));
    Context copy = context;
    copy.push(Message::assistant("and again"));
    counting.calls = 0;
    EXPECT_EQ(copy.written_messages(&kFormat, counting.writer()), written_afresh(copy));
    EXPECT_EQ(counting.calls, 1u);
    static const char kOtherFormat = 0;
    counting.calls = 0;
    EXPECT_EQ(copy.written_messages(&kOtherFormat, counting.writer()), written_afresh(copy));
    EXPECT_EQ(counting.calls, copy.messages.size());
}

// A forgotten written form keeps nothing; the next request writes every
// message afresh.
TEST(Context, AForgottenWrittenFormIsWrittenAfreshNextTime) {
    Context context = summarize(1000, 2);
    for (const char* text : {"s", "u1", "a1"}) context.push(Message::user(text));
    CountingWriter counting;
    static const char kFormat = 0;
    EXPECT_EQ(context.written_messages(&kFormat, counting.writer()), written_afresh(context));
    EXPECT_GT(context.written_size(), 0u);
    context.forget_written();
    EXPECT_EQ(context.written_size(), 0u);
    counting.calls = 0;
    EXPECT_EQ(context.written_messages(&kFormat, counting.writer()), written_afresh(context));
    EXPECT_EQ(counting.calls, 3u);
}
