// Who may do what, on the real server: the routes that reach agent beta's
// objects (its processes, its sessions, its routes, its template), asked by
// every kind of caller, each object named by its id, the first 8 characters
// of its id and its name. Each cell is what docs/api.md grants that caller:
// an administrator everything, an operator limited to alpha nothing of
// beta's, a web user or an anonymous caller only the public routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "brenlow/identity/web_user.hpp"
#include "support/server_fixture.hpp"
#include "support/test_support.hpp"

using namespace brenlow::testkit;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kSecret = "matrix-web-user-secret";
constexpr const char* kAdmin = "tok-admin-0123456789abcdef";
constexpr const char* kAlpha = "tok-alpha-0123456789abcdef";
constexpr const char* kNone = "tok-none-0123456789abcdef";

enum Caller { Anonymous, WebUser, OperatorNone, OperatorAlpha, OperatorAlphaLogin, Admin, kCallers };
constexpr const char* kCallerNames[] = {"anonymous", "web user", "operator of no template", "operator of alpha",
                                        "operator of alpha by login", "administrator"};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Matrix : ServerFixture {
    std::unique_ptr<ServerProcess> server;
    std::string cookie;

    void SetUp() override {
        ServerFixture::SetUp();
        write("config/server.yaml",
              std::string("kernel:\n  live_reload: false\nlogging:\n  filter: warn\n"
                          "provider:\n  base_url: http://vllm-gpu:8000/v1\n"
                          "auth:\n  web_user_secret_env: MATRIX_SECRET\n  admin_tokens:\n    ops: ") +
                  kAdmin + "\n    alpha-desk: {token: " + kAlpha + ", templates: [alpha]}\n    idle-desk: {token: " +
                  kNone + ", templates: []}\n  users:\n    desk: {password: desk-password-1, templates: [alpha]}\n");
        for (const char* name : {"alpha", "beta"}) {
            const std::string n = name;
            write("config/agents/" + n + "/agent.yaml",
                  "name: " + n + "\ninstructions: You are " + n + ".\nroute_files: [routes/info.yaml]\n");
            write("config/agents/" + n + "/routes/info.yaml", "kind: http_route\nname: " + n + "_info\npath: /ext/" + n +
                                                                  "/info\nauth: bearer\nscript: ../../../routes/info.rhai\n");
        }
        write("config/routes/info.rhai", "fn handler(request) { \"the route's answer\" }");
        write("config/workflows/beta-flow.yaml", "name: beta-flow\ntemplates: [beta]\nsteps:\n"
                                                 "  - {type: agent, id: ask, template: beta, prompt: hi}\n");
        write("config/routes/ops.yaml", "kind: http_route\nname: ops_info\npath: /ops/info\nauth: bearer\nscript: info.rhai\n");
        env["MATRIX_SECRET"] = kSecret;
        server = start();
        ASSERT_TRUE(wait_healthy(port)) << server->stderr_text();
        auto login = http_request(port, "POST", "/login", {{"Content-Type", "application/json"}},
                                  R"({"username":"desk","password":"desk-password-1"})");
        ASSERT_TRUE(login && login->status == 200);
        const std::string set = login->header("set-cookie").value_or("");
        cookie = set.substr(0, set.find(';'));
        ASSERT_TRUE(cookie.starts_with("corvane_session=")) << set;
    }

    Headers as(Caller who) const {
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        switch (who) {
            case Anonymous: return {};
            case WebUser: return {{"x-user-token", brenlow::identity::sign_user_token(kSecret, "bea")}};
            case OperatorNone: return {{"Authorization", std::string("Bearer ") + kNone}};
            case OperatorAlpha: return {{"Authorization", std::string("Bearer ") + kAlpha}};
            case OperatorAlphaLogin: return {{"Cookie", cookie}, {"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}};
            default: return {{"Authorization", std::string("Bearer ") + kAdmin}};
        }
    }
    HttpAnswer call(Caller who, const std::string& method, const std::string& target, const std::string& body = {}) {
        Headers headers = as(who);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto answer = http_request(port, method, target, headers, body);
        EXPECT_TRUE(answer) << method << " " << target;
        return answer.value_or(HttpAnswer{});
    }
    json admin_json(const std::string& method, const std::string& target, const std::string& body = {}) {
        auto answer = call(Admin, method, target, body);
        EXPECT_EQ(answer.status, 200) << method << " " << target << " " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }
    std::string spawn(const std::string& name, const std::string& parent = {}) {
        json body = {{"name", name}, {"instructions", "Work."}};
        if (!parent.empty()) body["parent"] = parent;
        return admin_json("POST", "/v1/agents", body.dump())["pid"].get<std::string>();
    }
    // A session made by a chat, as `who` makes it: its process's id.
    std::string session_pid(Caller who, const std::string& session, const std::string& model) {
        const json body = {{"model", model},
                           {"session", session},
                           {"messages", {{{"role", "user"}, {"content", "hello"}}}}};
        auto chat = call(who, "POST", "/v1/chat/completions", body.dump());
        EXPECT_EQ(chat.status, 200);
        const json agents = admin_json("GET", "/v1/agents?limit=1000");
        for (const auto& row : agents["agents"])
            if (row["name"] == model + "#" + session) return row["pid"].get<std::string>();
        ADD_FAILURE() << "no process of session " << session << ": " << agents.dump();
        return {};
    }
};

// A status per kind of caller, in the order of Caller.
using Row = std::array<int, kCallers>;

}  // namespace

TEST_F(Matrix, EveryCellIsWhatTheDocsGrant) {
    // beta's objects: a process outside every session, a session of a signed
    // user and one without a user; alpha's process with a beta child under it.
    const std::string beta = spawn("beta");
    const std::string beta_user_session = session_pid(WebUser, "beta-bea-1", "beta");
    const std::string beta_anon_session = session_pid(Anonymous, "beta-visit-1", "beta");
    const std::string alpha = spawn("alpha");
    const std::string beta_child = spawn("beta#child", alpha);
    ASSERT_FALSE(beta.empty() || beta_user_session.empty() || beta_anon_session.empty() || beta_child.empty());

    struct Cell {
        const char* what;
        const char* method;
        std::string target;
        std::string body;
        Row status;
    };
    const int u = 401;  // the admin API refuses a caller without credentials
    std::vector<Cell> cells;
    // beta's processes, by id, by its 8-character prefix and by name.
    for (const auto& [pid, name] : {std::pair{beta, std::string("beta")},
                                    std::pair{beta_anon_session, std::string("beta%23beta-visit-1")}}) {
        for (const auto& ref : {pid, pid.substr(0, 8), name}) {
            const bool full = ref == pid;
            // Refusals only: the administrator's kill is the last cell below.
            if (full) cells.push_back({"kill", "DELETE", "/v1/agents/" + ref, "", {u, u, 403, 403, 403, 0}});
            else cells.push_back({"kill", "DELETE", "/v1/agents/" + ref, "", {u, u, 400, 400, 400, 400}});
            const int attach = full ? 403 : 400;
            cells.push_back({"attach under", "POST", "/v1/agents",
                             json{{"name", "alpha#spy"}, {"parent", ref}}.dump(),
                             {u, u, 403, attach, attach, full ? 200 : 400}});
        }
    }
    // A tree that crosses templates is not a limited operator's.
    cells.push_back({"kill a tree with a beta child", "DELETE", "/v1/agents/" + alpha, "", {u, u, 403, 403, 403, 0}});
    // beta's sessions, by id, prefix and a guessed name.
    for (const std::string id : {"beta-visit-1", "beta-bea-1"}) {
        const bool anon = id == "beta-visit-1";
        for (const auto& ref : {id, id.substr(0, 8), std::string("beta-visit")}) {
            const bool exact = ref == id;
            const int other = exact ? 403 : 404;  // an operator of another template
            const int closed = exact ? 0 : 404;   // the administrator's close comes last
            cells.push_back({"read session", "GET", "/v1/sessions/" + ref, "", {u, u, other, other, other, exact ? 200 : 404}});
            cells.push_back({"close by DELETE", "DELETE", "/v1/sessions/" + ref, "", {u, u, other, other, other, closed}});
            // A session without a user is closed by an administrator; a
            // signed user's by that user (this web user is "bea").
            const int web = !exact ? 404 : anon ? 403 : 0;
            cells.push_back({"close by POST", "POST", "/v1/sessions/" + ref, "", {other, web, other, other, other, closed}});
        }
    }
    // beta's template, bench and routes.
    cells.push_back({"template detail", "GET", "/v1/agents/beta", "", {u, u, 403, 403, 403, 200}});
    cells.push_back({"bench runs", "GET", "/v1/agents/beta/bench/runs", "", {u, u, 403, 403, 403, 200}});
    cells.push_back({"bearer route of beta", "GET", "/ext/beta/info", "", {401, 401, 403, 403, 401, 200}});
    cells.push_back({"bearer route of alpha", "GET", "/ext/alpha/info", "", {401, 401, 403, 200, 401, 200}});
    cells.push_back({"global bearer route", "GET", "/ops/info", "", {401, 401, 403, 403, 401, 200}});
    // Cron jobs of alpha: whatever they name is checked against the
    // caller's templates, and every address they post to against the
    // address gate, for the administrator too.
    const auto job = [](json notify, const char* schedule = "0 0 * * * *") {
        return json{{"name", "alpha-report"}, {"template", "alpha"}, {"schedule", schedule}, {"prompt", "report"},
                    {"notify", std::move(notify)}}.dump();
    };
    const json agent_beta = {{"type", "agent"}, {"template", "beta"}};
    const json into_beta_session = {{"type", "agent"}, {"template", "alpha"}, {"session", "beta-visit-1"}};
    const json rows_into_beta = {{"type", "messages_db"}, {"scope", "beta-visit-1"}};
    const json beta_workflow = {{"type", "workflow"}, {"name", "beta-flow"}};
    const json plugin = {{"type", "plugin"}, {"kind", "anything"}};
    for (const auto& sink : {agent_beta, into_beta_session, rows_into_beta, beta_workflow, plugin})
        cells.push_back({"cron job reaching beta", "POST", "/v1/cron", job(json::array({sink})), {u, u, 403, 403, 403, 0}});
    const std::string own = std::to_string(port);
    const std::string urls[] = {"http://127.0.0.1:" + own + "/v1/agents", "http://localhost.:" + own + "/v1/agents",
                                "http://[::1]:" + own + "/", "http://10.1.2.3/hook", "http://169.254.169.254/latest"};
    for (const auto& url : urls) {
        const json hook = {{"type", "webhook"}, {"url", url}};
        cells.push_back({"cron job posting to the machine", "POST", "/v1/cron", job(json::array({hook})), {u, u, 403, 400, 400, 400}});
    }
    cells.push_back({"cron job every second", "POST", "/v1/cron",
                     json{{"name", "alpha-often"}, {"template", "alpha"}, {"schedule", "* * * * * *"}, {"prompt", "p"}}.dump(),
                     {u, u, 403, 400, 400, 200}});
    cells.push_back({"cron job of alpha's own", "POST", "/v1/cron",
                     job(json::array({json{{"type", "messages_db"}}, json{{"type", "agent"}, {"template", "alpha"}, {"run", false}}})),
                     {u, u, 403, 200, 200, 200}});

    for (const auto& cell : cells) {
        for (int who = 0; who < kCallers; ++who) {
            const int want = cell.status[static_cast<std::size_t>(who)];
            if (want == 0) continue;  // done once the refusals are checked
            auto answer = call(static_cast<Caller>(who), cell.method, cell.target, cell.body);
            EXPECT_EQ(answer.status, want) << cell.what << " " << cell.method << " " << cell.target << " " << cell.body
                                           << " as " << kCallerNames[who] << ": " << answer.body;
        }
    }
    // The refusals say why.
    const auto refusal = [&](const std::string& body) {
        return json::parse(call(OperatorAlpha, "POST", "/v1/cron", body).body, nullptr, false).value("error", "");
    };
    EXPECT_EQ(refusal(job(json::array({agent_beta}))), "agent sink: template 'beta' not permitted");
    EXPECT_EQ(refusal(job(json::array({into_beta_session}))),
              "agent sink: session 'beta-visit-1' is a session of template 'beta'");
    EXPECT_EQ(refusal(job(json::array({beta_workflow}))), "workflow sink: workflow 'beta-flow' not permitted");
    EXPECT_EQ(refusal(job(json::array({json{{"type", "webhook"}, {"url", "http://localhost.:" + own + "/"}}}))),
              "webhook sink: localhost. resolves to a blocked address 127.0.0.1 (loopback address; admit it with "
              "tools.allow_hosts)");
    EXPECT_EQ(refusal(job(json::array(), "*/10 * * * * *")),
              "the schedule runs more often than once every 60 seconds, the most an operator limited to templates "
              "may ask for (cron.operator_min_interval_secs)");
    // The operator's job records who made it, whatever the body claimed.
    auto claimed = json::parse(job(json::array()));
    claimed["created_by"] = {{"name", "ops"}};
    EXPECT_EQ(call(OperatorAlpha, "POST", "/v1/cron", claimed.dump()).status, 200);
    EXPECT_EQ(call(Admin, "DELETE", "/v1/cron/alpha-often").status, 200);

    // Every refused cell left beta's objects as they were.
    const json agents = admin_json("GET", "/v1/agents?limit=1000");
    for (const auto& pid : {beta, beta_user_session, beta_anon_session, alpha, beta_child})
        EXPECT_NE(agents.dump().find(pid), std::string::npos) << pid;

    // What a listing shows: beta's objects to nobody limited to alpha.
    const std::string beta_ids[] = {beta, beta_user_session, beta_anon_session, beta_child, beta.substr(0, 8),
                                    beta_child.substr(0, 8), beta_anon_session.substr(0, 8)};
    for (const Caller who : {OperatorNone, OperatorAlpha, OperatorAlphaLogin}) {
        for (const std::string target : {"/v1/agents?limit=1000", "/v1/sessions?limit=500", "/v1/sessions?template=beta",
                                         "/v1/budgets", "/v1/dashboard", "/v1/models"}) {
            auto answer = call(who, "GET", target);
            EXPECT_EQ(answer.status, 200) << target << " as " << kCallerNames[who];
            for (const auto& id : beta_ids)
                EXPECT_EQ(answer.body.find(id), std::string::npos) << target << " as " << kCallerNames[who] << ": " << id;
            EXPECT_EQ(answer.body.find("vllm-gpu"), std::string::npos) << target << " as " << kCallerNames[who];
        }
    }
    // The templates: every one to the public, its own to an operator.
    auto names = [&](Caller who) {
        std::vector<std::string> out;
        const json list = json::parse(call(who, "GET", "/v1/templates").body);
        for (const auto& t : list["templates"]) out.push_back(t["name"].get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> both = {"alpha", "beta", "helper"};
    EXPECT_EQ(names(Anonymous), both);
    EXPECT_EQ(names(WebUser), both);
    EXPECT_EQ(names(Admin), both);
    EXPECT_EQ(names(OperatorAlpha), std::vector<std::string>{"alpha"});
    EXPECT_EQ(names(OperatorAlphaLogin), std::vector<std::string>{"alpha"});
    EXPECT_EQ(names(OperatorNone), std::vector<std::string>{});
    EXPECT_NE(call(Admin, "GET", "/v1/dashboard").body.find("vllm-gpu:8000"), std::string::npos);

    // The chat without `session` never reaches beta's processes for a caller
    // who may not see them.
    for (const Caller who : {Anonymous, WebUser, OperatorNone, OperatorAlpha}) {
        for (const auto& ref : {beta, beta.substr(0, 8), beta_anon_session, beta_anon_session.substr(0, 8),
                                std::string("beta#beta-visit-1")}) {
            const json body = {{"model", ref}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
            auto chat = call(who, "POST", "/v1/chat/completions", body.dump());
            EXPECT_EQ(chat.status, 200);
            EXPECT_NE(chat.body.find("model '" + ref + "' not found"), std::string::npos)
                << ref << " as " << kCallerNames[who] << ": " << chat.body;
        }
    }

    // And what an administrator may do, done.
    EXPECT_EQ(call(Admin, "POST", "/v1/sessions/beta-visit-1").status, 200);
    EXPECT_EQ(call(WebUser, "POST", "/v1/sessions/beta-bea-1").status, 200);
    const json killed = admin_json("DELETE", "/v1/agents/" + alpha);
    EXPECT_EQ(killed.value("killed", 0), 2) << killed.dump();
    EXPECT_EQ(call(Admin, "DELETE", "/v1/agents/" + beta).status, 200);
}
