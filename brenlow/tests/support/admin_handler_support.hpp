/*
 * Calls an administration handler directly, without a router or a credentials check, so a test
 * decides itself which principal the handler sees. The fixture's shared state holds the kernel
 * and, once opened, the event database; the helpers fill these, and the handlers under test work
 * on the same objects. Handlers that take an area's services are first bound to the services drawn
 * from that state and then go through the same call as plain ones. A test usually prepares
 * processes, templates or the database first, then calls the handler and reads the response or the
 * database rows.
 */
#pragma once
// Tests of the administration handlers: a real kernel, an optional real
// event database in a temporary directory, and calls of one handler with a
// request, a principal and headers of the test's choosing.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brenlow/app/area_services.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "duckdb/duckdb_test_support.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace brenlow::testkit {

struct AdminHandlerTest : ::testing::Test {
    corvane::testkit::TempDir dir;
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

    // A derived fixture with its own SetUp must call this one first, because kernel() dereferences
    // the pointer set here.
    void SetUp() override { state->kernel = std::make_shared<corvane::Kernel>(); }

    corvane::Kernel& kernel() { return *state->kernel; }

    // Must run before break_event_db and db_rows, which use state->event_db without a check. A
    // failed ASSERT leaves only this helper; the test body goes on unless it checks for the
    // failure itself.
    void open_event_db() {
        auto db = corvane::EventDb::open(dir.file("logs/events.db"));
        ASSERT_TRUE(db.ok()) << db.error();
        state->event_db = std::move(db.value());
    }
    // Makes every query of the event database that reads or writes events fail.
    void break_event_db() {
        auto conn = state->event_db->connection()->lock();
        // The connection stays open and only the tables go, so a handler meets a failing query,
        // which is a different case from a state with no event database.
        auto r = conn->execute_batch("DROP TABLE events; DROP TABLE feedback_tally");
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // Reads through the connection the handlers' database object owns, so rows written by a
    // handler can be checked without opening the file again.
    std::string db_rows(const std::string& sql) {
        return corvane::testkit::rows_text(*state->event_db->connection(), sql);
    }

    // Runs `handler` on a request for `target`.
    listener::HttpResponse call(const server::RouteHandler& handler, listener::http::verb method, std::string target,
                              std::optional<server::Principal> principal = std::nullopt,
                              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
        server::RequestContext ctx;
        // The 11 is Beast's notation for HTTP/1.1.
        ctx.request = listener::HttpRequest{method, target, 11};
        // set replaces a header of the same name, so if the list names one twice, the last value
        // is sent.
        for (auto& [k, v] : headers) ctx.request.set(k, v);
        ctx.request.body() = std::move(body);
        // Has to follow the body, since it derives Content-Length from it.
        ctx.request.prepare_payload();
        // Without a principal the context carries none, which lets a test see what the handler
        // does for a caller who was not identified.
        ctx.principal = std::move(principal);
        // run returns the finished response, so ctx, a local object, outlives the handler's work
        // on it.
        return corvane::testkit::run(handler(ctx));
    }
    listener::HttpResponse get(const server::RouteHandler& handler, std::string target,
                             std::optional<server::Principal> principal = std::nullopt) {
        return call(handler, listener::http::verb::get, std::move(target), std::move(principal));
    }
    // A handler of an area, given its area's services as `state` holds them.
    template <class Services>
    listener::HttpResponse call(server::ServedHandler<Services> handler, server::http::verb method, std::string target,
                              std::optional<server::Principal> principal = std::nullopt,
                              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
        // The services are drawn from state on each call, so a database opened or a kernel
        // replaced between two calls is picked up by the second.
        return call(server::with_services(app::services_of<Services>(*state), handler), method, std::move(target),
                    std::move(principal), std::move(headers), std::move(body));
    }
    template <class Services>
    listener::HttpResponse get(server::ServedHandler<Services> handler, std::string target,
                             std::optional<server::Principal> principal = std::nullopt) {
        return call(handler, server::http::verb::get, std::move(target), std::move(principal));
    }

    // A process in the table: `name`, its own budget (unlimited by default)
    // with `spent` charged, linked to `group` when given.
    corvane::Pid add_process(const std::string& name, std::uint32_t spent,
                             std::optional<corvane::BudgetGroupId> group = std::nullopt,
                             std::optional<corvane::Budget> budget = std::nullopt,
                             std::optional<corvane::Pid> pid = std::nullopt) {
        // The process is built and inserted directly, which lets a test choose values that a
        // normal spawn would not take, such as a fixed pid or an amount already spent.
        corvane::SpawnSpec spec;
        spec.name = name;
        spec.budget = std::move(budget);
        auto process = corvane::Process::create(std::move(spec));
        // The pid is changed before the insert, so the process enters the table under the chosen
        // one.
        if (pid) process.pid = *pid;
        // Only the process's own budget gets the amount. Linking a group on the next line charges
        // nothing to that group, so a test that needs group spending must add it separately.
        process.budget.spent_total = spent;
        process.budget_group = group;
        return kernel().insert_process(std::move(process));
    }

    // Takes pairs of template name and optional budget group: {{"a", "g"}, {"b", std::nullopt}}
    // gives a the group g and leaves b without one. Other settings keep their defaults.
    void set_templates(std::vector<std::pair<std::string, std::optional<std::string>>> name_and_group) {
        std::vector<corvane::AgentConfig> templates;
        for (auto& [name, group] : name_and_group) {
            corvane::AgentConfig c;
            c.name = name;
            c.budget_group = group;
            templates.push_back(std::move(c));
        }
        corvane::testkit::run(kernel().templates().replace(std::move(templates)));
    }

    // A caller limited to the given templates; its name is fixed as "op", which a test can look
    // for where a handler reports who acted.
    static server::Principal restricted(std::vector<std::string> templates) { return server::Principal{"op", std::move(templates)}; }

};

// Parsing throws on a body that is not JSON, an empty one included, so a test that expects such an
// answer has to read res.body itself.
inline corvane::Json json_of(const listener::HttpResponse& res) { return corvane::Json::parse(res.body); }

}  // namespace brenlow::testkit
