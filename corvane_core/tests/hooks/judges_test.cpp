// The memory and FAQ cache hooks with their judge children running real
// turns against a scripted model.
#include <gtest/gtest.h>

#include "corvane/hooks/faq_cache.hpp"
#include "corvane/hooks/judge.hpp"
#include "corvane/hooks/memory.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::hooks;
using testkit::FakeChatServer;

namespace {

// Sets up one process whose hooks can start judge children that call a local scripted model. A
// test queues the verdicts with answer(), calls the hook, and then checks the outcome, the request
// the model received and that no child is left running. The server and the directory are declared
// before the kernel, so they are ready when the constructor body uses them.
struct Judged : ::testing::Test {
    FakeChatServer model;
    testkit::TempDir dir;
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    Pid pid;

    Judged() {
        kernel->with_provider(std::make_shared<OpenAiProvider>("key", model.base_url(), "model"));
        // Failed turns are retried after a pause; one millisecond keeps the failure tests quick.
        kernel->turns().set_retry_pause(std::chrono::milliseconds(1));
        kernel->set_self_handle(kernel);
        SpawnSpec spec;
        spec.name = "helpdesk";
        spec.instructions = "Help.";
        pid = testkit::run(kernel->spawn_process(spec)).value();
        // The user "u1" and the template "tpl" link this process to stored data: the memory tests
        // save facts under "u1", and the FAQ test saves its pairs under "tpl".
        kernel->sessions().insert(Session{"s1", "tpl", std::string("u1"), pid, BudgetGroupId{}, std::nullopt,
                                          platform::utc_now(), platform::mono_now()});
    }
    // Clearing the kernel handle leaves the hook unable to start a judge, which forces its path
    // without one.
    HookContext ctx(bool with_kernel = true) {
        HookContext c = kernel->build_hook_context(pid, HookEntry{"h", Json::object(), nullptr});
        if (!with_kernel) c.kernel.reset();
        return c;
    }
    // The marker is streamed as its own chunk ahead of the text. Call this before the hook runs,
    // since each request takes the next queued response.
    void answer(const std::string& text) { model.enqueue_text({"<ANSWER>\n", text}); }
    // Live processes whose name ends in `suffix`.
    std::size_t live(const std::string& suffix) {
        std::size_t n = 0;
        for (const auto& p : kernel->processes().keys())
            n += kernel->processes().with_shared(p, [&](const Process& proc) {
                           // Terminated processes may still be in the table, so the state is
                           // checked as well as the name. A process that disappears between keys()
                           // and this lookup counts as not live.
                           return proc.name.ends_with(suffix) && !proc.state.is_terminated();
                       }).value_or(false);
        return n;
    }
    // The path is replaced whatever the caller set, so the database stays in the test's own
    // directory. Other settings in cfg are kept.
    std::shared_ptr<MemoryHook> memory(config::MemoryConfig cfg = {}) {
        cfg.db_path = dir.file("memory.db");
        return MemoryHook::open(cfg, "memory").value();
    }
    // Calls recall() directly and skips the rest of the hook's handling of a user message.
    HookOutcome recall(MemoryHook& hook, const std::string& text, bool with_kernel = true) {
        return testkit::run(hook.recall(ctx(with_kernel), Message::user(text)));
    }
};

}  // namespace

TEST(JudgeJson, ExtractAndStrictParse) {
    EXPECT_EQ(extract_json("```json\n{\"a\": 1}\n```"), "{\"a\": 1}");
    // The text around the object is cut off. Input without braces comes back whole, as the next
    // check shows, and is left for the parser to reject.
    EXPECT_EQ(extract_json("Sure! {\"a\": 1} Hope this helps"), "{\"a\": 1}");
    EXPECT_EQ(extract_json("no braces"), "no braces");
    // Duplicate keys are refused because either value could be the intended one. The nested "a"
    // below is fine, since it sits in a different object.
    EXPECT_FALSE(parse_strict_json(R"({"a": 1, "a": 2})").ok());
    EXPECT_FALSE(parse_strict_json(R"({"a": 1} {"b": 2})").ok());
    EXPECT_TRUE(parse_strict_json(" {\"a\": {\"a\": 1}} \n").ok());

    // A verdict may also be an array read by position: indexes first, then confidence.
    auto both = memory::parse_judge_response(R"([[1, 2], 0.5])");
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both->indexes, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(memory::parse_judge_response(R"({"indexes": [-1], "confidence": 0.9})").ok());
    // Numbers in quotes are not converted; the whole verdict is refused.
    EXPECT_FALSE(memory::parse_judge_response(R"({"indexes": [1], "confidence": "0.9"})").ok());
    // A missing confidence is not a parse error. It becomes 0.0, so the verdict fails later at the
    // threshold.
    EXPECT_EQ(memory::parse_judge_response(R"({"indexes": [1]})")->confidence, 0.0);

    EXPECT_FALSE(faq_cache::parse_judge_response(R"({"index": 1.5})").ok());
    EXPECT_FALSE(faq_cache::parse_judge_response("[]").ok());
    EXPECT_FALSE(faq_cache::parse_judge_response(R"({"index": 1, "index": 2})").ok());
    // A null index parses successfully and means "no candidate fits", unlike the fractional index
    // above, which is an error.
    EXPECT_FALSE(faq_cache::parse_judge_response(R"({"index": null})")->index);
    EXPECT_EQ(*faq_cache::parse_judge_response("[2, 0.5]")->index, 2u);
    // An empty array or object counts as "not worth it" here, while the index parser above refuses
    // an empty array. A value of the wrong type is an error in both.
    EXPECT_EQ(*faq_cache::parse_worth_response("[]"), false);
    EXPECT_EQ(*faq_cache::parse_worth_response("{}"), false);
    EXPECT_EQ(*faq_cache::parse_worth_response(R"({"worth": true})"), true);
    EXPECT_FALSE(faq_cache::parse_worth_response(R"({"worth": "yes"})").ok());
}

TEST_F(Judged, RecallPicksWhatTheJudgeChose) {
    config::MemoryConfig cfg;
    cfg.notice = "Recalled {{count}} memories";
    auto hook = memory(cfg);
    ASSERT_TRUE(hook->upsert_fact("u1", "The user lives in Riga", 0.8));
    // Importance 0.0 leaves the importance out of the candidate line: the request below shows
    // "(learned today)" for this fact and "(importance 0.80, learned today)" for the other.
    ASSERT_TRUE(hook->upsert_fact("u1", "The user prefers short answers", 0.0));
    // The summary joins the candidates after the facts, which gives it index 2. Its outer spaces
    // are trimmed.
    ASSERT_TRUE(hook->upsert_user_summary("u1", " Asked about trains. "));

    EXPECT_TRUE(recall(*hook, " hi ").inject.empty());  // too short: no judge
    EXPECT_EQ(model.request_count(), 0u);

    // Covers three cases at once: the fence is stripped, the repeated 2 counts once and 17 is
    // dropped because there are only candidates 0 to 2. That leaves 0 and 2, hence "Recalled 2
    // memories".
    answer("```json\n{\"indexes\": [2, 0, 2, 17], \"confidence\": 0.9}\n```");
    HookOutcome out = recall(*hook, "Where in Riga should I live?");
    ASSERT_EQ(out.inject.size(), 1u);
    // Facts come before the summary although the judge named index 2 first: the text is grouped by
    // kind, not by the order of the verdict.
    EXPECT_EQ(out.inject[0].content, std::string(memory::MEMORY_PREAMBLE) +
                                         "\n\nKnown facts:\n- The user lives in Riga (learned today)"
                                         "\n\nPrevious conversation summary:\nAsked about trains.");
    EXPECT_EQ(out.notice, "Recalled 2 memories");
    const auto request = model.requests().at(0).body;
    // The body is raw JSON, so line breaks in the prompt appear as a backslash and an n, and the
    // expected text has to escape them.
    EXPECT_NE(request.find("User message:\\nWhere in Riga should I live?\\n\\nCandidate memories:\\n"
                           "0: [fact] (importance 0.80, learned today) The user lives in Riga\\n"
                           "1: [fact] (learned today) The user prefers short answers\\n"
                           "2: [episode] Asked about trains.\\n\\nSelect the candidates"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("You are a memory relevance judge."), std::string::npos);
    // The judge child must already be gone when recall() returns, or children would pile up with
    // each question.
    EXPECT_EQ(live("-memjudge"), 0u);
    // Only the chosen fact counts as used.
    auto accessed = hook->connection().with(std::string(), [](duckdb::SharedConnectionPtr& db) {
        auto conn = db->lock();
        // Reads the counters from the hook's own database, ordered by id so that the text compared
        // below is stable.
        auto rows = conn->query("SELECT content, access_count FROM memories ORDER BY id");
        std::string out;
        while (rows.ok() && rows->next()) out += *rows->text(0) + "=" + std::to_string(*rows->i64(1)) + ";";
        return out;
    });
    EXPECT_EQ(accessed, "The user lives in Riga=1;The user prefers short answers=0;");
}

TEST_F(Judged, RecallStaysNeutralOnEveryBadAnswer) {
    log::ScopedCapture logs;
    auto hook = memory();
    ASSERT_TRUE(hook->upsert_fact("u1", "The user lives in Riga", 0.8));
    const std::vector<std::string> answers = {
        R"({"indexes": [0]})",                              // no confidence
        R"({"indexes": [0], "confidence": 0.9} {"x": 1})",  // two objects
        R"({"indexes": [-1], "confidence": 0.9})",          // negative index
        R"({"indexes": [5], "confidence": 0.9})",           // out of range only
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a);
        answer(a);
        EXPECT_TRUE(recall(*hook, "Tell me about Riga").inject.empty());
    }
    // The four answers split up by log line. The first has confidence 0.0 and falls below the
    // threshold; the second and third can't be parsed and count as unavailable. The last parses
    // with enough confidence but points past the single candidate, so it adds to neither count.
    EXPECT_EQ(logs->count("memory: judge below threshold"), 1u);
    EXPECT_EQ(logs->count("memory: judge unavailable, staying neutral"), 2u);
    // An error status (nothing scripted is left) and a dropped connection:
    // the judge's turn fails.
    EXPECT_TRUE(recall(*hook, "Tell me about Riga").inject.empty());
    testkit::ScriptedResponse dropped;
    // The stream starts normally and then breaks, so the judge has partial text that must not be
    // taken as a verdict.
    dropped.chunks = {testkit::sse_text_chunk("partial")};
    dropped.drop_mid_body = true;
    // Queued several times so that retries of the turn meet a dropped connection as well.
    for (int i = 0; i < 4; ++i) model.enqueue(dropped);
    EXPECT_TRUE(recall(*hook, "Tell me about Riga").inject.empty());
    // Without a kernel handle there is no judge.
    EXPECT_TRUE(recall(*hook, "Tell me about Riga", false).inject.empty());
    EXPECT_EQ(live("-memjudge"), 0u);
    // The facts were offered but never chosen: their bookkeeping is untouched.
    EXPECT_EQ(hook->snapshot("u1")["facts"].size(), 1u);
}

TEST_F(Judged, ExtractionStoresFactsAndSummary) {
    log::ScopedCapture logs;
    config::MemoryConfig cfg;
    // The memorizer runs on every second exchange that counts, so most steps below need two
    // extract() calls to reach the model.
    cfg.store.memorize_every = 2;
    cfg.store.summary_max_chars = 500;
    auto hook = memory(cfg);
    ASSERT_TRUE(hook->upsert_fact("u1", "The user lives in Oslo", 0.5));
    auto extract = [&](const std::string& q, const std::string& a) {
        testkit::run(hook->extract(ctx(), Message::user(q), Message::assistant(a)));
    };
    // An exchange that is too short is skipped before it is counted. If it did count, the next
    // call would be the second one and would already ask the model; instead that call is the first
    // of the batch and just waits.
    extract("hi", "a long enough answer to count here");
    EXPECT_EQ(logs->find("memory: exchange too short, skipping extraction").at(0).field("q_len"), "2");
    extract("I moved to Riga last week", "Congratulations on your move to Riga!");
    EXPECT_EQ(logs->count("memory: batching — skipping memorizer this turn"), 1u);
    EXPECT_EQ(model.request_count(), 0u);

    // The first entry replaces the Oslo fact. The blank one is ignored together with its
    // supersedes list, so the new Riga fact survives. Importances outside 0 to 1 (1.7 and -0.2)
    // don't cause an entry to be refused.
    answer(R"({"memories": [{"content": " The user lives in Riga ", "importance": 1.7, "supersedes": ["The user lives in Oslo"]},)"
           R"( {"content": "  ", "supersedes": ["The user lives in Riga"]}, {"content": "The user has a dog", "importance": -0.2}],)"
           R"( "summary": " Moved to Riga. "})");
    extract("I moved to Riga last week", "Congratulations on your move to Riga!");
    ASSERT_EQ(model.request_count(), 1u);
    const auto request = model.requests().at(0).body;
    // With no summary stored yet the prompt says "(none)", and the limit it quotes comes from
    // summary_max_chars.
    EXPECT_NE(request.find("Current summary:\\n(none)\\n\\nKnown facts:\\n- The user lives in Oslo\\n\\n"
                           "Latest exchange:\\nuser: I moved to Riga last week\\nassistant: Congratulations on your "
                           "move to Riga!\\n\\nKeep the updated summary under 500 characters."),
              std::string::npos)
        << request;
    // The Oslo fact is gone from the list, and the fact with the higher importance comes first.
    EXPECT_EQ(hook->top_facts("u1", 10), (std::vector<std::string>{"The user lives in Riga", "The user has a dog"}));
    EXPECT_EQ(hook->user_summary("u1"), "Moved to Riga.");
    // One summary from the model is stored twice: for the user as a whole and for the session
    // "s1".
    EXPECT_EQ(hook->episode_summary("u1", "s1"), "Moved to Riga.");
    // One, not two: the blank entry's request to retire the Riga fact had no effect.
    EXPECT_EQ(logs->find("memory: retired superseded facts").at(0).field("retired"), "1");
    EXPECT_EQ(live("-memorizer"), 0u);

    // An unreadable answer stores nothing, not even its summary.
    extract("What about the weather there?", "It is often rainy in Riga in autumn.");
    // The call above only filled the batch, so this verdict goes to the next one. Its single entry
    // has no content, which makes the whole answer invalid although the summary alone would be
    // usable.
    answer(R"({"memories": [{"importance": 0.5}], "summary": "changed"})");
    extract("What about the weather there?", "It is often rainy in Riga in autumn.");
    EXPECT_EQ(logs->count("memory: memorizer returned invalid JSON"), 1u);
    EXPECT_EQ(hook->user_summary("u1"), "Moved to Riga.");
    EXPECT_EQ(live("-memorizer"), 0u);
}

TEST_F(Judged, FaqLookupThroughTheJudgeAndTheFallback) {
    log::ScopedCapture logs;
    // Two databases are in play. The message store attached to the kernel holds the answered
    // pairs, while the file in cfg.db_path is used when there is no kernel handle.
    auto store = MessageStore::open(dir.file("messages.db")).value();
    kernel->set_message_store(store);
    ASSERT_TRUE(faq_cache::store_pair(*store, "tpl", "How do I reset my password?", "Use the reset link."));
    ASSERT_TRUE(faq_cache::store_pair(*store, "tpl", "Where is the invoice for my password order?", "In your account."));
    config::FaqCacheConfig cfg;
    cfg.db_path = dir.file("faq.db");
    FaqCacheHook hook(cfg);
    // Goes through before_user_message(), so candidate search, judge and fallback are all covered
    // by each lookup.
    auto lookup = [&](const std::string& q, bool with_kernel = true) {
        Message m = Message::user(q);
        return testkit::run(hook.before_user_message(ctx(with_kernel), m));
    };
    // The confidence of 0.75 is exactly enough; 0.74 for the same candidate is refused further
    // down. The words before the object are ignored.
    answer(R"(The answer: {"index": 0, "confidence": 0.75})");
    auto hit = lookup("how to reset password?");
    ASSERT_EQ(hit.inject.size(), 1u);
    EXPECT_EQ(hit.inject[0].content,
              "A similar question was asked before and answered:\nQuestion: How do I reset my password?\n"
              "Answer: Use the reset link.\nUse this information when responding to the user.");
    EXPECT_EQ(hit.notice, "⚡ Отвечено из кэша FAQ");
    EXPECT_NE(model.requests().at(0).body.find("Candidate previously answered questions:\\n0: How do I reset my "
                                                "password?\\n1: Where is the invoice for my password order?"),
              std::string::npos);
    EXPECT_EQ(live("-judge"), 0u);

    answer(R"({"index": 0, "confidence": 0.74})");
    // A readable verdict with low confidence is final: the lookup is a miss and does not go on to
    // the overlap score.
    EXPECT_FALSE(lookup("how to reset password?").notice);
    // Two pairs are stored, so the valid indexes are 0 and 1, and high confidence does not rescue
    // index 2.
    answer(R"({"index": 2, "confidence": 0.9})");
    EXPECT_FALSE(lookup("how to reset password?").notice);
    EXPECT_EQ(logs->count("faq_cache: judge index out of range"), 1u);

    // An unreadable verdict falls back to the overlap score.
    answer("no idea");
    // The question repeats a stored one word for word, so its overlap is as high as it can be and
    // the pair is found without a verdict.
    auto fallback = lookup("How do I reset my password?");
    EXPECT_EQ(fallback.inject.size(), 1u);
    EXPECT_EQ(logs->count("faq_cache: judge unavailable, using overlap fallback"), 1u);
    // Without a kernel handle the fallback store serves.
    EXPECT_TRUE(lookup("How do I reset my password?", false).inject.empty());  // the fallback file is empty
    EXPECT_EQ(live("-judge"), 0u);
}
