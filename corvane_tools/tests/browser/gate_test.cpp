// Every connection of a page whose address the call chose goes through the
// page's gate: a page on an admitted host tries to reach a host that leads
// to loopback in each way a browser connects (a frame in its own renderer,
// workers of three kinds, a popup, a WebSocket, a name that resolves
// elsewhere the second time), and nothing of it arrives.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "browser/browser_support.hpp"
#include "browser/ws_peer.hpp"

using namespace corvane;
using namespace corvane::tools;
using corvane::tools::testkit::BrowserTest;

namespace {

constexpr const char* kSecret = "TOP-SECRET-7f3a";

class BrowserGate : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        if (IsSkipped()) return;
        // Whatever was not set below answers with the secret: only a request
        // that got through can carry it.
        site.set_fallback([](const corvane::testkit::SiteRequest&) {
            return corvane::testkit::SiteReply{200, {{"Content-Type", "text/plain"}}, kSecret};
        });
        const auto here = site.endpoint();
        auto table = std::make_shared<corvane::http::ResolverTable>();
        table->names["frames.test"] = {here};  // admitted, another site than 127.0.0.1
        table->names["secret.test"] = {here};  // not admitted: it leads to loopback
        // Public on the first look (the check before the goto), loopback on the next.
        table->changing["rebind.test"] = {{{boost::asio::ip::make_address("8.8.8.8"), 80}}, {here}};
        ToolReach rules = tool_reach_for(config::ServerConfig{}, "config");
        rules.addresses.admit_hosts = {"127.0.0.1", "frames.test"};
        rules.addresses.resolver = table;
        reach.reset();
        reach.emplace(std::move(rules));
    }

    std::string secret(const std::string& path) const {
        return "http://secret.test:" + std::to_string(site.port()) + "/secret/" + path;
    }
    std::string frames(const std::string& path) const {
        return "http://frames.test:" + std::to_string(site.port()) + path;
    }

    void page(const std::string& path, const std::string& html) {
        site.set(path, {200, {{"Content-Type", "text/html; charset=utf-8"}}, "<!doctype html><html><body>" + html +
                                                                              "</body></html>"});
    }
    void script(const std::string& path, const std::string& js) {
        site.set(path, {200, {{"Content-Type", "text/javascript"}}, js});
    }

    // Goes to the page at `path` (the call chooses the address) and answers
    // with what its `window.result` promise gives.
    ToolResult visit(const std::string& path) {
        return call("kind: browser_tool\nname: web\ntimeout_secs: 10\nsteps:\n  - type: goto\n    url: '{{ input.u }}'\n"
                    "script: 'window.result'\n",
                    {{"u", url(path)}});
    }

    // Nothing reached the forbidden host, and nothing of it reached the result.
    void expect_nothing_reached(const ToolResult& result) {
        for (const auto& request : site.requests())
            EXPECT_NE(request.path().rfind("/secret", 0), 0u) << request.method << " " << request.target;
        EXPECT_EQ(result.content.find(kSecret), std::string::npos) << result.content;
    }
};

// A fetch with no CORS, as a page can read a cross-site answer's arrival.
std::string probe(const std::string& address) {
    return "fetch('" + address + "', {mode: 'no-cors'}).then(() => 'answered', () => 'failed')";
}

}  // namespace

TEST_F(BrowserGate, AFrameInItsOwnRendererAndWhatItLoads) {
    // Every handler is in place before what it hears of can happen: a page
    // whose parser pauses after a frame may see that frame load first.
    page("/frame-page", "<script>"
                        "const seen = {}; let directLoaded; window.result = new Promise(done => {"
                        "  const check = () => { if (seen.inner && seen.direct) done(JSON.stringify(seen)); };"
                        "  addEventListener('message', e => { seen.inner = e.data; check(); });"
                        "  directLoaded = () => { seen.direct = 'loaded'; check(); };"
                        "});</script><iframe id='inner' src='" + frames("/inner") +
                            "'></iframe><iframe id='direct' onload='directLoaded()' src='" + secret("frame") +
                            "'></iframe>");
    page("/inner", "<script>let imageDone; const image = new Promise(r => { imageDone = r; });</script>"
                   "<img id='i' onload=\"imageDone('image loaded')\" onerror=\"imageDone('image failed')\" src='" +
                       secret("frame-image") +
                       "'><script>"
                       "Promise.all([image, " + probe(secret("frame-fetch")) + "])"
                       "  .then(v => parent.postMessage(v.join(', '), '*'));</script>");
    auto result = visit("/frame-page");
    ASSERT_TRUE(result.success) << result.content;
    EXPECT_NE(result.content.find(R"("inner":"image failed, answered")"), std::string::npos) << result.content;
    EXPECT_NE(result.content.find(R"("direct":"loaded")"), std::string::npos) << result.content;
    expect_nothing_reached(result);
}

TEST_F(BrowserGate, Workers) {
    page("/worker-page", "<script>const w = new Worker('/worker.js');"
                         "window.result = new Promise(r => { w.onmessage = e => r('worker ' + e.data); });</script>");
    script("/worker.js", probe(secret("worker")) + ".then(v => postMessage(v));");
    auto dedicated = visit("/worker-page");
    ASSERT_TRUE(dedicated.success) << dedicated.content;
    EXPECT_EQ(dedicated.content, "worker answered");  // by the gate's refusal
    expect_nothing_reached(dedicated);

    page("/shared-page", "<script>const w = new SharedWorker('/shared.js');"
                         "window.result = new Promise(r => { w.port.onmessage = e => r('shared ' + e.data); });"
                         "w.port.start();</script>");
    script("/shared.js", "onconnect = e => { const port = e.ports[0]; " + probe(secret("shared-worker")) +
                             ".then(v => port.postMessage(v)); };");
    auto shared = visit("/shared-page");
    ASSERT_TRUE(shared.success) << shared.content;
    EXPECT_EQ(shared.content, "shared answered");
    expect_nothing_reached(shared);

    page("/service-page", "<script>window.result = navigator.serviceWorker.register('/service.js')"
                          "  .then(() => navigator.serviceWorker.ready).then(reg => new Promise(r => {"
                          "    navigator.serviceWorker.onmessage = e => r('service ' + e.data);"
                          "    reg.active.postMessage('go'); }));</script>");
    script("/service.js", "onmessage = e => { " + probe(secret("service-worker")) +
                              ".then(v => e.source.postMessage(v)); };");
    auto service = visit("/service-page");
    ASSERT_TRUE(service.success) << service.content;
    EXPECT_EQ(service.content, "service answered");
    expect_nothing_reached(service);
}

TEST_F(BrowserGate, APopupAndWhatItLoads) {
    // Without a person's click the browser blocks popups; this browser lets a
    // page open them, so that what they load meets the gate.
    corvane::testkit::TempDir bin;
    const auto wrapper = bin.write("chromium", "#!/bin/sh\nexec '" + *tools::testkit::chromium_path() +
                                                   "' --disable-popup-blocking \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    env.set("CORVANE_CHROME_BIN", wrapper.string());
    page("/popup-page",
         "<script>window.result = new Promise(done => {"
         "  const direct = window.open('" + secret("popup") + "');"
         "  const loaded = new Promise(r => { addEventListener('message', e => r(e.data)); });"
         "  const away = new Promise(r => { const t = setInterval(() => {"
         "    try { void direct.location.href; } catch (e) { clearInterval(t); r('navigated away'); } }, 20); });"
         "  if (!direct || !window.open('/popup')) return done('blocked');"
         "  Promise.all([loaded, away]).then(v => done(v.join('; ')));"
         "});</script>");
    page("/popup", "<script>const i = new Image(); const image = new Promise(r => {"
                   "  i.onload = () => r('image loaded'); i.onerror = () => r('image failed'); });"
                   "i.src = '" + secret("popup-image") + "';"
                   "Promise.all([image, " + probe(secret("popup-fetch")) + "])"
                   "  .then(v => opener.postMessage(v.join(', '), '*'));</script>");
    auto result = visit("/popup-page");
    ASSERT_TRUE(result.success) << result.content;
    EXPECT_EQ(result.content, "image failed, answered; navigated away");
    expect_nothing_reached(result);
}

TEST_F(BrowserGate, WebSocketsGoThroughItToo) {
    tools::testkit::ScriptedWsPeer peer([](tools::testkit::WsPeerConnection& c) -> boost::asio::awaitable<void> {
        co_await c.send_text("hello through the gate");
        (void)co_await c.read_text();
    });
    const std::string secret_ws = "ws://secret.test:" + std::to_string(site.port()) + "/secret/ws";
    page("/ws-page",
         "<script>const open = address => new Promise(r => { const ws = new WebSocket(address);"
         "  ws.onmessage = e => { r(e.data); ws.send('bye'); }; ws.onerror = () => r('refused');"
         "  ws.onclose = () => r('closed'); });"
         "window.result = Promise.all([open('" + secret_ws + "'), open('" + peer.url() + "')])"
         "  .then(v => v.join('; '));</script>");
    auto result = visit("/ws-page");
    ASSERT_TRUE(result.success) << result.content;
    EXPECT_EQ(result.content, "refused; hello through the gate");
    EXPECT_EQ(peer.failure(), "");
    expect_nothing_reached(result);
}

TEST_F(BrowserGate, ANameThatResolvesToLoopbackOnTheSecondLook) {
    const std::string address = "http://rebind.test:" + std::to_string(site.port()) + "/secret/rebind";
    auto result = call("kind: browser_tool\nname: web\ntimeout_secs: 10\nsteps:\n  - type: goto\n    url: '{{ input.u }}'\n",
                       {{"u", address}});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.content, "browser_tool 'web' error: goto " + address +
                                  ": rebind.test resolves to a blocked address 127.0.0.1 (loopback address; admit it "
                                  "with tools.allow_hosts)");
    expect_nothing_reached(result);
}
