#pragma once
// A server state with a real kernel, and optionally a real event database and
// message store in a temporary directory, called through the real router.
// Callers are told apart by admin tokens: "admin" sees everything, "support"
// only the template support, "nobody" no template at all.
#include <gtest/gtest.h>

#include <chrono>

#include "brenlow/app/api_router.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/message_store/message_store.hpp"
#include "corvane/kernel/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::testkit {

struct AdminFixture : ::testing::Test {
    corvane::testkit::TempDir dir;
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    // The router of every request; none: one built from `state` as it is
    // when the request is sent.
    std::shared_ptr<const server::Router> router;

    AdminFixture() {
        state->kernel = std::make_shared<corvane::Kernel>();
        state->routes = routes::new_custom_route_table();
        state->admin_tokens = std::vector<identity::AdminToken>{
            {"admin", "secret-admin", std::nullopt},
            {"support", "secret-support", std::vector<std::string>{"support"}},
            {"nobody", "secret-nobody", std::vector<std::string>{}},
        };
    }

    void open_event_db() {
        auto db = corvane::EventDb::open(dir.file("logs/events.db"));
        ASSERT_TRUE(db.ok()) << db.error();
        state->event_db = db.value();
    }
    void open_message_store() {
        auto store = corvane::MessageStore::open(dir.file("logs/messages.db"));
        ASSERT_TRUE(store.ok()) << store.error();
        state->message_store = store.value();
    }
    // The stored messages of `scope` dated `time`, as if written then (within
    // the time of a session row written with it).
    void messages_at(const std::string& scope, const std::string& time) {
        auto store = corvane::MessageStore::open(dir.file("logs/messages.db"));  // shares the open one's connection
        ASSERT_TRUE(store.ok()) << store.error();
        store.value()->flush();
        auto conn = store.value()->connection()->lock();
        auto done = conn->execute("UPDATE messages SET created_at = CAST(? AS TIMESTAMP) WHERE scope = ?", {time, scope});
        ASSERT_TRUE(done.ok()) << done.error();
    }
    void sql(const std::string& text) {
        auto conn = state->event_db->connection()->lock();
        auto done = conn->execute_batch(text);
        ASSERT_TRUE(done.ok()) << done.error();
    }

    void templates(std::vector<corvane::AgentConfig> list) {
        corvane::testkit::run(state->kernel->templates().replace(std::move(list)));
    }
    corvane::Pid spawn(const std::string& name) {
        corvane::SpawnSpec spec;
        spec.name = name;
        spec.instructions = "Help.";
        spec.tools = {"lookup", "search"};
        return corvane::testkit::run(state->kernel->spawn_process(spec)).value();
    }
    // A live session bound to `pid`, created at `created_at`.
    void live(const std::string& id, const std::string& template_name, const corvane::Pid& pid,
              corvane::platform::UtcTime created_at,
              std::optional<corvane::TemplateVars> vars = std::nullopt,
              std::optional<std::string> user = std::nullopt) {
        state->kernel->sessions().insert(corvane::Session{id, template_name, std::move(user), pid,
                                                          corvane::BudgetGroupId{}, std::move(vars), created_at,
                                                          corvane::platform::mono_now()});
    }

    struct Reply {
        int status = 0;
        std::string content_type;
        std::string body;
        corvane::Json json;  // null when the body is not JSON
    };
    // `who`: the token's name ("admin", "support", "nobody"), or empty for no credentials.
    Reply call(listener::http::verb method, const std::string& target, const std::string& who = "admin") {
        listener::HttpRequest req{method, target, 11};
        if (!who.empty()) req.set(listener::http::field::authorization, "Bearer secret-" + who);
        req.prepare_payload();
        return send(std::move(req));
    }
    // A JSON body sent with its content type.
    Reply post(const std::string& target, const std::string& json, const std::string& who = "admin") {
        listener::HttpRequest req{listener::http::verb::post, target, 11};
        if (!who.empty()) req.set(listener::http::field::authorization, "Bearer secret-" + who);
        req.set(listener::http::field::content_type, "application/json");
        req.body() = json;
        req.prepare_payload();
        return send(std::move(req));
    }
    // The address requests come from.
    std::string peer = "127.0.0.1";
    // The request as given, from `peer`.
    Reply send(listener::HttpRequest req) {
        listener::ConnectionInfo info;
        info.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(peer), 50000);
        listener::HttpResponse res = corvane::testkit::run((router ? router : app::build_router(state))->handle(std::move(req), info));
        Reply r;
        r.status = static_cast<int>(res.status);
        r.content_type = std::string(res.headers[listener::http::field::content_type]);
        r.body = res.body;
        r.json = corvane::Json::parse(res.body, nullptr, false);
        if (r.json.is_discarded()) r.json = nullptr;
        return r;
    }
    Reply get(const std::string& target, const std::string& who = "admin") {
        return call(listener::http::verb::get, target, who);
    }
};

// A UTC time from its parts.
inline corvane::platform::UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s,
                                      std::chrono::nanoseconds frac = {}) {
    using namespace std::chrono;
    const sys_days date = year{y} / month{mo} / day{d};
    return corvane::platform::UtcTime(
        duration_cast<corvane::platform::UtcTime::duration>(date.time_since_epoch() + hours(h) + minutes(mi) +
                                                            seconds(s) + frac));
}

}  // namespace brenlow::testkit
