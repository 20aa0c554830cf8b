/*
 * Checks two helpers that feed a chat: stored continuations, which let a client ask for a table's
 * next part by id, and the variables resolved from a client's address. Continuation args go into a
 * store together with the tool name, the pid and a hold on the process; the client gets an id, and
 * posting it runs the tool again in that process. The address lookups run against a local fake
 * service whose address is passed through the environment, and their results are remembered
 * between calls.
 */
#include <gtest/gtest.h>

#include "brenlow/chat/continuation.hpp"
#include "brenlow/chat/geoip.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/platform/env.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using corvane::Json;
using namespace std::chrono_literals;

TEST(Continuations, OnlyTablesWithArgsAreRegistered) {
    auto store = chat::new_store();
    auto parse = [](const char* text) { return corvane::api::Block::deserialize(Json::parse(text)).value(); };
    // The first two differ only in page, so their ids and stored args can be told apart. The other
    // three must come through without a new id: no continuation, one that already has an id, and a
    // block that is not a table.
    std::vector<corvane::api::Block> blocks = {
        parse(R"({"type":"table","rows":[],"continuation":{"args":{"page":2}}})"),
        parse(R"({"type":"table","rows":[],"continuation":{"args":{"page":3}}})"),
        parse(R"({"type":"table","rows":[]})"),
        parse(R"({"type":"table","rows":[],"continuation":{"id":"old"}})"),
        parse(R"({"type":"text","markdown":"x"})"),
    };
    const auto pid = corvane::Pid::new_random();
    auto out = chat::register_blocks(blocks, *store, corvane::ProcessHold(pid), "search");
    // std::get throws on a block of another kind, so this is for indexes 0 to 3; the text block at
    // 4 is compared whole.
    auto cont = [&](std::size_t i) { return std::get<corvane::api::Block::Table>(out[i].value).continuation; };
    ASSERT_TRUE(cont(0) && cont(0)->id);
    EXPECT_FALSE(cont(0)->args);
    EXPECT_EQ(cont(0)->id->size(), 36u);
    EXPECT_NE(*cont(0)->id, *cont(1)->id);
    EXPECT_FALSE(cont(2));
    EXPECT_EQ(cont(3)->id, std::optional<std::string>("old"));
    EXPECT_EQ(out[4], blocks[4]);
    auto stored = chat::get_continuation(*store, *cont(1)->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tool, "search");
    EXPECT_EQ(stored->args, (Json{{"page", 3}}));
    EXPECT_EQ(stored->pid, pid);
    EXPECT_TRUE(chat::get_continuation(*store, *cont(1)->id));  // not consumed
    EXPECT_FALSE(chat::get_continuation(*store, ""));
}

TEST(Continuations, AStoredContinuationHoldsItsProcessInTheKernel) {
    auto kernel = std::make_shared<corvane::Kernel>();
    // With no retention time a terminated process can be evicted at once. Otherwise it could still
    // be present merely for being recent, and the check after the first eviction would prove
    // nothing about the hold.
    kernel->with_terminated_retention(std::chrono::seconds(0), 10000);
    corvane::SpawnSpec spec;
    spec.name = "tables";
    const auto pid = corvane::testkit::run(kernel->spawn_process(std::move(spec))).value();
    auto store = chat::new_store();
    std::vector<corvane::api::Block> blocks = {
        corvane::api::Block::deserialize(Json::parse(R"({"type":"table","rows":[],"continuation":{"args":{"page":2}}})"))
            .value()};
    // The test keeps no hold of its own, so clearing the store below is what releases the process
    // to the second eviction.
    chat::register_blocks(std::move(blocks), *store, kernel->processes().hold(pid), "search");
    corvane::testkit::run(kernel->kill_process_tree(pid));
    kernel->evict_terminated();
    EXPECT_TRUE(kernel->processes().contains(pid)) << "its table's next part can still be asked for";
    store->clear();
    kernel->evict_terminated();
    EXPECT_FALSE(kernel->processes().contains(pid));
}

TEST(GeoIp, UrlForms) {
    EXPECT_EQ(chat::geoip_url("http://g/json", std::nullopt), "http://g/json?lang=ru");
    EXPECT_EQ(chat::geoip_url("http://g/json", "203.0.113.5"), "http://g/json/203.0.113.5?lang=ru");
    // A slash that ends the base is not doubled, and the colons of an IPv6 address stay as they
    // are.
    EXPECT_EQ(chat::geoip_url("http://g/json/", "2001:db8::1"), "http://g/json/2001:db8::1?lang=ru");
    // The address stays one path segment: its slash becomes %2F and its question mark %3F, so it
    // cannot add a path or a query.
    EXPECT_EQ(chat::geoip_url("http://g", "a/b?c"), "http://g/a%2Fb%3Fc?lang=ru");
}

TEST(GeoIp, LookupCacheAndFailures) {
    corvane::testkit::FakeChatServer geo;
    auto json = [](const std::string& body) {
        corvane::testkit::ScriptedResponse r;
        r.content_type = "application/json";
        r.chunks = {body};
        return r;
    };
    // Replies are handed out in this order, so the lookups below must keep it: .1 gets Lisbon, .2
    // the refusal, .3 Oslo, and the one without an address the HTML. A repeated lookup that missed
    // the cache would take the next one's reply.
    geo.enqueue(json(R"({"success":true,"city":"Lisbon","country":"Portugal","country_code":"PT"})"));
    geo.enqueue(json(R"({"success":false})"));
    geo.enqueue(json(R"({"city":"Oslo","country":null,"country_code":""})"));
    geo.enqueue(json("<html>busy</html>"));
    corvane::platform::ScopedEnv env;
    env.set(chat::kGeoIpUrlEnv, "http://127.0.0.1:" + std::to_string(geo.port()));
    corvane::log::ScopedCapture logs;
    auto run = [](std::optional<std::string> ip, std::optional<std::string> user = std::nullopt) {
        return corvane::testkit::run(chat::resolve_geoip(std::move(ip), std::move(user), std::nullopt));
    };
    auto a = run("198.51.100.1", "u1");
    EXPECT_EQ(a["geoip"], "Lisbon");
    EXPECT_EQ(a["country_code"], "PT");
    EXPECT_EQ(a["user_id"], "u1");
    // One more than the failed lookup below, which is given no user id.
    EXPECT_EQ(a.size(), 7u);
    EXPECT_EQ(run("198.51.100.1")["geoip"], "Lisbon");  // cached: no second request
    EXPECT_EQ(geo.request_count(), 1u);
    auto failed = run("198.51.100.2");
    EXPECT_EQ(failed["geoip"], "unknown");
    EXPECT_EQ(failed.size(), 6u);
    run("198.51.100.2");  // the failure is remembered too
    EXPECT_EQ(geo.request_count(), 2u);
    // Two lookups of .2 leave two log lines, although only one request went out.
    EXPECT_EQ(logs->count("geoip resolution failed"), 2u);
    // This reply has no "success" field and still counts as a location; its null country and empty
    // code each read as "unknown".
    auto partial = run("198.51.100.3");
    EXPECT_EQ(partial["geoip"], "Oslo");
    EXPECT_EQ(partial["country"], "unknown");
    EXPECT_EQ(partial["country_code"], "unknown");
    EXPECT_EQ(run(std::nullopt)["geoip"], "unknown");  // not JSON
    EXPECT_EQ(geo.requests().back().target, "/?lang=ru");
}

TEST(GeoIp, AReplyPastItsBoundIsCutAndReadsAsNoLocation) {
    // A location is a short record; a reply of megabytes (or one without
    // end) is read up to its bound only, and is no location.
    corvane::testkit::FakeChatServer geo;
    corvane::testkit::ScriptedResponse padded;
    padded.content_type = "application/json";
    // Read whole, this is valid JSON that names Rome, so "unknown" below can only come from the
    // cut.
    padded.chunks = {R"({"city":"Rome","country":"Italy","country_code":"IT","pad":")" + std::string(100000, 'x') +
                     R"("})"};
    geo.enqueue(padded);
    corvane::testkit::ScriptedResponse endless;
    endless.content_type = "application/json";
    endless.chunks = {R"({"city":"Rome","pad":")"};
    endless.endless = std::string(65536, 'x');
    geo.enqueue(endless);
    corvane::platform::ScopedEnv env;
    env.set(chat::kGeoIpUrlEnv, "http://127.0.0.1:" + std::to_string(geo.port()));
    // Addresses that no other test here looks up: a remembered result could be answered without a
    // request, and the count of 2 would be off.
    for (const char* ip : {"198.51.100.20", "198.51.100.21"}) {
        auto vars = corvane::testkit::run(chat::resolve_geoip(ip, std::nullopt, std::nullopt));
        EXPECT_EQ(vars["geoip"], "unknown") << ip;
    }
    EXPECT_EQ(geo.request_count(), 2u);
}

TEST(GeoIp, NoServiceConfiguredMakesNoRequest) {
    corvane::platform::ScopedEnv env;
    env.unset(chat::kGeoIpUrlEnv);
    auto vars = corvane::testkit::run(chat::resolve_geoip("198.51.100.9", std::nullopt, "*"));
    EXPECT_EQ(vars["geoip"], "unknown");
    // The caller's value passes through, and date and time are filled in, even when there is no
    // location.
    EXPECT_EQ(vars["admin_templates"], "*");
    EXPECT_EQ(vars["date"].size(), 10u);
    EXPECT_EQ(vars["time"].size(), 5u);
}

#include "brenlow/app/api_router.hpp"
#include "corvane/kernel/tool_handler.hpp"

namespace {

// Pages through a list: page N answers a table with a continuation to page
// N+1 while N < 3.
class PagedTool final : public corvane::ToolHandler {
public:
    boost::asio::awaitable<corvane::ToolResult> execute(Json args) override {
        // Page 2 gives the row {"n":2} and args {"page":3}; page 3 gives its row and no
        // continuation, which ends the chain.
        const int page = args.value("page", 1);
        Json table = {{"type", "table"}, {"rows", Json::array({{{"n", page}}})}};
        if (page < 3) table["continuation"] = {{"args", {{"page", page + 1}}}};
        corvane::ToolResult r = corvane::ToolResult::ok("page " + std::to_string(page));
        r.visual = table;
        co_return r;
    }
};

}  // namespace

TEST(Continuations, EndpointRunsTheToolAgain) {
    auto state = std::make_shared<app::AppState>();
    state->kernel = std::make_shared<corvane::Kernel>();
    corvane::RegisteredTool tool;
    tool.definition.name = "pages";
    tool.handler = std::make_shared<PagedTool>();
    corvane::testkit::run(state->kernel->tools().register_tool("pages", tool));
    corvane::SpawnSpec spec;
    spec.name = "agent";
    spec.tools = {"pages"};
    const auto pid = corvane::testkit::run(state->kernel->spawn_process(spec)).value();
    // Puts the entry in the store directly, as if page 1 had already been shown, so the first post
    // asks for page 2.
    const auto first = chat::insert(*state->continuations,
                                             {"pages", Json{{"page", 2}}, pid, state->kernel->processes().hold(pid)});

    // Builds a new router for each post; ids stay valid from one to the next because the
    // continuations live in the shared state.
    auto post = [&](const std::string& id) {
        listener::HttpRequest req{listener::http::verb::post, "/v1/continuations", 11};
        req.set("content-type", "application/json");
        req.body() = Json{{"id", id}}.dump();
        req.prepare_payload();
        listener::ConnectionInfo info;
        return corvane::testkit::run(app::build_router(state)->handle(std::move(req), info));
    };
    auto res = post(first);
    ASSERT_EQ(static_cast<int>(res.status), 200) << res.body;
    auto blocks = Json::parse(res.body)["blocks"];
    EXPECT_EQ(blocks[0]["rows"], Json::array({{{"n", 2}}}));
    const std::string next = blocks[0]["continuation"]["id"];
    // The tool's args for page 3 stay on the server; the client sees just the new id, which the
    // next post sends back.
    EXPECT_FALSE(blocks[0]["continuation"].contains("args"));
    auto last = Json::parse(post(next).body)["blocks"];
    EXPECT_EQ(last[0]["rows"], Json::array({{{"n", 3}}}));
    EXPECT_FALSE(last[0].contains("continuation"));
    // Used twice: the tool runs again with the same arguments.
    EXPECT_EQ(Json::parse(post(first).body)["blocks"][0]["rows"], Json::array({{{"n", 2}}}));

    auto unknown = post("nope");
    EXPECT_EQ(static_cast<int>(unknown.status), 404);
    EXPECT_EQ(unknown.body, R"({"error":"unknown continuation"})");
    // The entry outlives its process: the id is still found, so the answer is 400 for the process
    // and not the 404 of an unknown id.
    corvane::testkit::run(state->kernel->kill(pid));
    auto gone = post(first);
    EXPECT_EQ(static_cast<int>(gone.status), 400);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(Json::parse(gone.body)["error"].get<std::string>().rfind("process not found: ", 0), 0u) << gone.body;
}
