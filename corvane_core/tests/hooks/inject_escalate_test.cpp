/*
 * Checks the inject and escalate hooks directly, without a kernel or a registry. The helpers build
 * a context and messages, run one hook coroutine to its end and return its outcome. Both hooks
 * keep state per process between calls, so the order of before() and after() calls on the same pid
 * matters: InjectHook counts questions, and EscalateHook remembers that a reminder is due. Tests
 * use a new hook object when they change the configuration.
 */
#include <gtest/gtest.h>

#include "corvane/hooks/escalate.hpp"
#include "corvane/hooks/inject.hpp"
#include "corvane/hooks/template_text.hpp"
#include "corvane/log/log.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::hooks;

namespace {

// Fields other than pid and agent keep their defaults, so the hooks under test have to work from
// these two.
HookContext ctx_for(const Pid& pid) {
    HookContext c;
    c.pid = pid;
    c.agent = "agent";
    return c;
}

// The coroutine takes the message by reference, so `m` must live until run() returns. In-place
// changes to it are dropped here; only the outcome is checked.
HookOutcome before(Hook& hook, const Pid& pid, std::string text) {
    Message m = Message::user(std::move(text));
    return testkit::run(hook.before_user_message(ctx_for(pid), m));
}

// A nullopt argument is passed on as a missing message, which is how a turn without an answer is
// modelled.
std::optional<std::string> after(Hook& hook, const Pid& pid, std::optional<std::string> user,
                                 std::optional<std::string> answer) {
    std::optional<Message> u, a;
    if (user) u = Message::user(*user);
    if (answer) a = Message::assistant(*answer);
    return testkit::run(hook.after_turn(ctx_for(pid), u, a));
}

const std::string kContact = "Пишите: help@example.org";

}  // namespace

TEST(FillQuestion, ReplacesEveryPlaceholderOnce) {
    EXPECT_EQ(fill_question("a {{question}} b {{question}}", "x"), "a x b x");
    // Inserted text is not scanned again. A question that itself contains the placeholder
    // therefore comes out unchanged instead of being expanded repeatedly.
    EXPECT_EQ(fill_question("{{question}}", "{{question}}"), "{{question}}");
    EXPECT_EQ(fill_question("none", "x"), "none");
}

TEST(InjectHook, FirstNCountsPerProcess) {
    config::InjectConfig cfg;
    cfg.first_n = 2;
    cfg.notice.emplace("notice for {{question}}");
    // Role names are matched exactly, including case. "tool" and "Assistant" are not recognised
    // and both become system messages, as the checks on entries 3 and 4 show.
    cfg.messages = {{"system", "Q: {{question}} / {{question}}"}, {"assistant", "a"}, {"user", "u"},
                    {"tool", "t"}, {"Assistant", "A"}};
    InjectHook hook(cfg);
    Pid p1 = Pid::new_random(), p2 = Pid::new_random();
    auto first = before(hook, p1, " hi ");
    ASSERT_EQ(first.inject.size(), 5u);
    // The question goes in untrimmed: "Q: " followed by " hi " gives two spaces after the colon.
    EXPECT_EQ(first.inject[0], Message::system("Q:  hi  /  hi "));
    EXPECT_EQ(first.inject[1].role, Role::Assistant);
    EXPECT_EQ(first.inject[2].role, Role::User);
    EXPECT_EQ(first.inject[3].role, Role::System);
    EXPECT_EQ(first.inject[4].role, Role::System);
    EXPECT_EQ(first.notice, "notice for  hi ");
    EXPECT_FALSE(first.reply);
    EXPECT_FALSE(first.replace_message);
    EXPECT_FALSE(first.suppress);
    EXPECT_EQ(before(hook, p1, "two").inject.size(), 5u);
    // With first_n = 2 the third question of p1 gets neither messages nor notice; both share the
    // same limit.
    auto third = before(hook, p1, "three");
    EXPECT_TRUE(third.inject.empty());
    EXPECT_FALSE(third.notice);
    // The count belongs to the pid, so p2 starts from zero although p1 has used up its share of
    // the same hook.
    EXPECT_EQ(before(hook, p2, "other").inject.size(), 5u);
}

TEST(InjectHook, ZeroNeverAndAbsentAlways) {
    config::InjectConfig never;
    // Zero and unset are opposites: 0 turns the hook off, while the unset value further down means
    // no limit.
    never.first_n = 0;
    never.messages = {{"system", "x"}};
    InjectHook none(never);
    Pid p = Pid::new_random();
    EXPECT_TRUE(before(none, p, "q").inject.empty());

    config::InjectConfig always;
    always.messages = {{"system", "x"}};
    InjectHook every(always);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(before(every, p, "q").inject.size(), 1u);

    config::InjectConfig notice_only;
    // A hook with no messages still counts questions, so its notice appears once and then stops.
    notice_only.first_n = 1;
    notice_only.notice.emplace("n");
    InjectHook only(notice_only);
    auto o = before(only, p, "q");
    EXPECT_TRUE(o.inject.empty());
    EXPECT_EQ(o.notice, "n");
    EXPECT_FALSE(before(only, p, "q").notice);
}

TEST(EscalateHook, KeywordMatchIsTokenSubsetWithoutStemming) {
    config::EscalateConfig cfg;
    cfg.message = kContact;
    cfg.off_topic_keywords = {"как", "цена доставки"};
    EscalateHook hook(cfg);
    // The words of the keyword may stand apart and in another case: "ЦЕНА" and "доставки" both
    // occur, with "у" between them.
    EXPECT_TRUE(hook.is_off_topic("Какая ЦЕНА у доставки?"));
    // The keyword "как" does not match even a question made of that same word, so it also played
    // no part in the match above.
    EXPECT_FALSE(hook.is_off_topic("как"));

    config::EscalateConfig stem;
    stem.off_topic_keywords = {"доставка"};
    // Word endings must agree: "доставки" is a different token from "доставка".
    EXPECT_FALSE(EscalateHook(stem).is_off_topic("доставки"));
    EXPECT_TRUE(EscalateHook(stem).is_off_topic("Доставка завтра"));
}

TEST(EscalateHook, OffTopicRefusalAndInjection) {
    log::ScopedCapture capture;
    config::EscalateConfig cfg;
    cfg.message = "Contact about «{{question}}»: {{question}}";
    cfg.off_topic_keywords = {"цена доставки"};
    EscalateHook hook(cfg);
    Pid p = Pid::new_random();
    // Unlike InjectHook, this hook trims the question before filling the template, so the outer
    // spaces are missing from the expected reply.
    auto o = before(hook, p, "  Какая цена доставки?  ");
    ASSERT_TRUE(o.reply);
    EXPECT_EQ(*o.reply,
              "Этот вопрос вне моей компетенции — я помогаю только по теме этого сайта.\n\n"
              "Contact about «Какая цена доставки?»: Какая цена доставки?");
    EXPECT_TRUE(o.inject.empty());
    // The refusal travels in `reply`; the separate suppress flag stays unset.
    EXPECT_FALSE(o.suppress);
    EXPECT_EQ(capture->count("escalate: off-topic question suppressed"), 1u);
    EXPECT_TRUE(before(hook, p, "Другой вопрос").inject.empty());

    // With suppression off, the same match gives no reply. The contact is injected as a system
    // message instead, so the model can still answer.
    cfg.suppress_on_off_topic = false;
    EscalateHook soft(cfg);
    auto s = before(soft, p, "цена доставки");
    EXPECT_FALSE(s.reply);
    ASSERT_EQ(s.inject.size(), 1u);
    EXPECT_EQ(s.inject[0], Message::system("[Escalation contact] The user may need human help for: \"цена доставки\". "
                                           "Politely offer this contact if you cannot answer:\n"
                                           "Contact about «цена доставки»: цена доставки"));
}

TEST(EscalateHook, UselessAnswersGetTheContactNotice) {
    config::EscalateConfig cfg;
    cfg.message = kContact;
    // Written in capitals to show that patterns ignore case: it matches "не знаю" inside a longer
    // answer below.
    cfg.empty_answer_patterns = {"НЕ ЗНАЮ"};
    EscalateHook hook(cfg);
    Pid p = Pid::new_random();
    const std::string notice = "Если мой ответ не помог — обратитесь напрямую:\n" + kContact;
    // The length limit is 30 characters: 29 is too short, 30 is accepted.
    EXPECT_EQ(after(hook, p, "q", std::string(29, 'x')), notice);
    EXPECT_FALSE(after(hook, p, "q", std::string(30, 'x')));
    // This answer is well over 30 characters, so it is the pattern that triggers the notice.
    EXPECT_EQ(after(hook, p, "q", "Честно говоря, я не знаю ответа на этот вопрос."), notice);
    // A missing answer is not a useless one, so no contact is offered.
    EXPECT_FALSE(after(hook, p, "q", std::nullopt));
    // 29 Cyrillic characters are 58 bytes and still too short.
    std::string cyr;
    for (int i = 0; i < 29; ++i) cyr += "ж";
    EXPECT_TRUE(hook.is_useless(cyr));

    config::EscalateConfig empty_pattern;
    empty_pattern.empty_answer_patterns = {""};
    EXPECT_TRUE(EscalateHook(empty_pattern).is_useless(std::string(100, 'y')));
}

TEST(EscalateHook, ReminderFollowsAUselessAnswerOnce) {
    config::EscalateConfig cfg;
    cfg.message = "call {{question}}";
    cfg.remind_next_turn = true;
    EscalateHook hook(cfg);
    Pid p = Pid::new_random();
    // "short" has 5 characters, so it counts as useless. This call also marks the process for a
    // reminder on its next question.
    EXPECT_EQ(after(hook, p, "  first  ", "short"), "Если мой ответ не помог — обратитесь напрямую:\ncall first");
    auto reminded = before(hook, p, "next");
    ASSERT_EQ(reminded.inject.size(), 1u);
    // The reminder is filled with the current question, not with the one that got the useless
    // answer.
    EXPECT_NE(reminded.inject[0].content.find("call next"), std::string::npos);
    // The first reminder used up the mark, so a further question gets none.
    EXPECT_TRUE(before(hook, p, "again").inject.empty());

    cfg.remind_next_turn = false;
    EscalateHook quiet(cfg);
    after(quiet, p, "q", "short");
    EXPECT_TRUE(before(quiet, p, "next").inject.empty());
}
