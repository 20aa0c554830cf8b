#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/platform/clock.hpp"
#include "corvane_tools/geo/geo_tool.hpp"
#include "corvane_tools/pagedrift/text.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

// Builds a search answer holding one place. Coordinates go in as strings, so 54.85 becomes
// "54.850000", and box is JSON text whose corners the tests also write as strings, in the order
// south, north, west, east. An empty display repeats the name; an empty box leaves the key out.
std::string hit(const std::string& name, double lat, double lon, const std::string& display = "",
                const std::string& box = "") {
    Json h = {{"name", name}, {"display_name", display.empty() ? name : display}, {"lat", std::to_string(lat)},
              {"lon", std::to_string(lon)}, {"osm_type", "relation"}, {"class", "place"}};
    if (!box.empty()) h["boundingbox"] = Json::parse(box);
    return Json::array({h}).dump();
}

struct GeoFixture : ::testing::Test {
    corvane::testkit::FixtureSite nominatim;
    corvane::testkit::FixtureSite overpass;
    platform::ScopedManualClock clock;
    std::vector<long> waits;  // each sleep of a call, in milliseconds of the manual clock

    // Goes through the YAML parser rather than filling a config by hand, so the two site addresses
    // take the same route as real settings. The result has two layers: the outer one fails on a
    // bad config, the inner one is empty when the config is not for this tool.
    std::shared_ptr<geo_tool::GeoTool> tool(const std::string& operation) {
        auto parsed = geo_tool::parse_config("kind: geo_tool\nname: geo\noperation: " + operation +
                                             "\nnominatim_url: " + nominatim.url("/search") +
                                             "\noverpass_url: " + overpass.url("/api/interpreter") + "\n");
        EXPECT_TRUE(parsed && parsed->has_value());
        return std::make_shared<geo_tool::GeoTool>(**parsed);
    }
    // Runs the call while moving the manual clock on through every sleep, 50 ms at a time.
    ToolResult call(const std::string& operation, Json args) {
        // Each call gets a fresh tool, so no state held in a tool object passes from one call to
        // the next, while the sites and the clock are shared by the whole test.
        auto t = tool(operation);
        waits.clear();
        std::optional<ToolResult> result;
        corvane::testkit::run([](GeoFixture* self, std::shared_ptr<geo_tool::GeoTool> t, Json args,
                        std::optional<ToolResult>& out) -> boost::asio::awaitable<void> {
            auto executor = co_await boost::asio::this_coro::executor;
            // The call runs as a second coroutine so that this one stays free to move the clock;
            // awaiting it here would hang at the first sleep. Its inputs are parameters, not
            // captures, because the lambda object is gone once this statement ends while the
            // coroutine frame keeps its own copies. The reference to the result stays valid since
            // the loop below does not end before it is set.
            boost::asio::co_spawn(
                executor,
                [](std::shared_ptr<geo_tool::GeoTool> t, Json args,
                   std::optional<ToolResult>& out) -> boost::asio::awaitable<void> {
                    out = co_await t->execute(std::move(args));
                }(t, std::move(args), out),
                boost::asio::detached);
            // Adds up the current sleep. A pass that finds a waiter adds 50, and the first pass
            // without one stores the sum: a 900 ms delay takes 18 steps and is stored as 900.
            // Recorded waits are therefore multiples of 50.
            long sleeping = 0;
            while (!out) {
                if (self->clock.clock().waiter_count() > 0) {
                    self->clock.advance(std::chrono::milliseconds(50));
                    sleeping += 50;
                } else if (sleeping > 0) {
                    self->waits.push_back(sleeping);
                    sleeping = 0;
                }
                // Yield to every other handler in turn, so that the end of one
                // sleep is seen even when the next one starts a moment later.
                co_await boost::asio::post(executor, boost::asio::use_awaitable);
            }
            // The call may finish in the same turn as its last sleep, which ends the loop before a
            // pass without waiters could store that sleep.
            if (sleeping > 0) self->waits.push_back(sleeping);
        }(this, t, std::move(args), result));
        return *result;
    }
    // Returns the search text still percent-encoded, so tests compare it with encoded text. It
    // takes everything to the end of the target, which works because q is the last parameter the
    // tool sends.
    std::string query_of(const corvane::testkit::SiteRequest& r) {
        auto at = r.target.find("&q=");
        return at == std::string::npos ? "" : r.target.substr(at + 3);
    }
};

}  // namespace

TEST(GeoTool, ServiceHelpers) {
    // An unreadable latitude becomes 0, and a numeric longitude is accepted as well as a string.
    // The box has two of its four entries, so south and north come from it, while west and east
    // both fall back to the longitude 83.5.
    auto loc = geo_tool::parse_search_results(Json::parse(R"({"lat":"abc","lon":83.5,"boundingbox":["54.8","54.9"]})"));
    EXPECT_EQ(loc.lat, 0);
    EXPECT_EQ(loc.bbox.south, 54.8);
    EXPECT_EQ(loc.bbox.north, 54.9);
    EXPECT_EQ(loc.bbox.west, 83.5);
    EXPECT_EQ(loc.bbox.east, 83.5);
    EXPECT_EQ(loc.to_json().dump(),
              R"({"bbox":[54.8,54.9,83.5,83.5],"class":"","display_name":"","lat":0.0,"lon":83.5,"name":"","osm_type":""})");

    // The box argument is ordered south, north, west, east, but the query text needs south, west,
    // north, east. A category may stand for several tags, and each tag gives one node clause and
    // one way clause, so "cafe" yields four.
    EXPECT_EQ(geo_tool::overpass_query(geo_tool::category_tags("cafe"), {54.8, 54.9, 83.0, 83.2}),
              R"([out:json][timeout:25];(node["amenity"="cafe"](54.8,83,54.9,83.2);way["amenity"="cafe"](54.8,83,54.9,83.2);)"
              R"(node["amenity"="restaurant"](54.8,83,54.9,83.2);way["amenity"="restaurant"](54.8,83,54.9,83.2););out center tags;)");
    // Categories are trimmed and lowercased, Cyrillic included. A word without a mapping is used
    // as a shop value.
    EXPECT_EQ(geo_tool::category_tags("  АПТЕКА "), (geo_tool::TagPairs{{"amenity", "pharmacy"}}));
    EXPECT_EQ(geo_tool::category_tags("Boulangerie"), (geo_tool::TagPairs{{"shop", "boulangerie"}}));
    // The quote inside the value must come out escaped; otherwise it would close the string and
    // the rest would be read as query code.
    EXPECT_EQ(geo_tool::overpass_query({{"shop", "a\"](0,0,1,1);"}}, {-0.5, 1, 2, 3}),
              R"([out:json][timeout:25];(node["shop"="a\"](0,0,1,1);"](-0.5,2,1,3);way["shop"="a\"](0,0,1,1);"](-0.5,2,1,3););out center tags;)");

    // One degree of longitude shrinks with the cosine of the latitude: 111.19 km at the equator
    // times cos 55°, about 0.574, gives 63.78.
    EXPECT_EQ(geo_tool::round_km(geo_tool::haversine_km(55, 83, 55, 84)), 63.78);
    EXPECT_EQ(geo_tool::round_km(geo_tool::haversine_km(0, 0, 0, 1)), 111.19);
    EXPECT_EQ(geo_tool::strip_admin_words("Академгородок, Советский район, Новосибирск, городской округ Новосибирск, "
                                          "Новосибирская область, Сибирский федеральный округ, Россия"),
              std::optional<std::string>("Новосибирск"));
    EXPECT_EQ(geo_tool::strip_admin_words("Новосибирск"), std::nullopt);

    // The first element lacks its own longitude, so its center is used. Its numeric phone gives an
    // empty string, and contact:phone does not step in. The second has no position and is dropped.
    // Order is kept as received: the farther place stays first, so sorting by distance happens
    // elsewhere.
    auto places = geo_tool::parse_overpass(Json::parse(R"({"elements":[
        {"lat":55.0,"center":{"lat":55.1,"lon":83.1},"tags":{"name":"A","phone":1,"contact:phone":"+7"}},
        {"tags":{"name":"nowhere"}},
        {"lat":55.0,"lon":83.0}]})"), 55.0, 83.0);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0]["lat"], 55.1);
    EXPECT_EQ(places[0]["phone"], "");
    EXPECT_EQ(places[1].dump(),
              R"({"distance_km":0.0,"house":"","lat":55.0,"lon":83.0,"name":"","phone":"","street":""})");

    auto def = geo_tool::definition(geo_tool::parse_config("kind: geo_tool\nname: '  '\nui: {icon: map}\n")->value());
    EXPECT_EQ(def.name, "geo_tool");
    EXPECT_EQ(def.parameters->dump(), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(def.ui->dump(), R"({"call_template":null,"icon":"map","result_template":null})");
    auto places_def = geo_tool::parameter_schema(GeoOperation::Places);
    EXPECT_EQ(places_def["required"], Json::array({"category"}));
    EXPECT_EQ(places_def["properties"]["bbox"]["items"], (Json{{"type", "number"}}));
    EXPECT_FALSE(geo_tool::parse_config("kind: geo_tool\nuser_agent: \"a\\nb\"\n"));
    // A config without the right kind is no error: parsing succeeds with an empty inner value,
    // unlike the line break in the user agent above.
    EXPECT_FALSE(geo_tool::parse_config("name: x\n")->has_value());
}

TEST_F(GeoFixture, LocateAndRetries) {
    nominatim.set_sequence("/search", {{429, {}, ""}, {429, {}, ""},
                                       {200, {}, hit("Академгородок", 54.85, 83.1, "", R"(["54.8","54.9","83.0","83.2"])")}});
    auto r = call("locate", {{"query", "  Академгородок "}});
    ASSERT_TRUE(r.success) << r.content;
    EXPECT_EQ(r.content.substr(0, 33), R"({"bbox":[54.8,54.9,83.0,83.2],"cl)");
    // The delay grows by 900 ms with each retry. Two 429 answers cost two delays; the lasting 503
    // below costs three, so four attempts are made before the error is returned.
    EXPECT_EQ(waits, (std::vector<long>{900, 1800}));
    auto sent = nominatim.requests().back();
    EXPECT_EQ(sent.target, "/search?format=json&limit=1&addressdetails=0&q=" +
                               pagedrift::url_encode("Академгородок"));
    EXPECT_EQ(sent.header("user-agent"), "corvane/1.0 (geo tool)");

    nominatim.set("/search", {503, {}, ""});
    EXPECT_EQ(call("locate", {{"query", "x"}}).content, "Nominatim HTTP 503 Service Unavailable");
    EXPECT_EQ(waits, (std::vector<long>{900, 1800, 2700}));
    for (int status : {404, 201}) {
        nominatim.set("/search", {status, {}, "[]"});
        EXPECT_EQ(call("locate", {{"query", "x"}}).content, "Nominatim HTTP " + std::to_string(status));
    }
    struct Case {
        std::string body;
        std::string content;
    } cases[] = {{"[]", "Не удалось найти место по запросу 'x'"},
                 {"{}", "Не удалось найти место по запросу 'x'"},
                 {"not json", "Nominatim parse: "}};
    // Compared by prefix because the parse error ends with the JSON library's own wording.
    for (const auto& c : cases) {
        nominatim.set("/search", {200, {}, c.body});
        EXPECT_TRUE(call("locate", {{"query", "x"}}).content.starts_with(c.content)) << c.body;
    }
    EXPECT_EQ(call("locate", {{"query", "  "}}).content, "geo_tool: 'query' обязателен");
    auto none = geo_tool::GeoTool(geo_tool::parse_config("kind: geo_tool\n")->value());
    EXPECT_EQ(corvane::testkit::run(none.execute(Json::object())).content,
              "geo_tool: 'operation' is required (locate | places | distance)");
}

TEST_F(GeoFixture, PlacesByBoxAndPlace) {
    overpass.set("/api/interpreter", {200, {}, R"({"elements":[
        {"lat":54.86,"lon":83.1,"tags":{"name":"Far"}},
        {"lat":54.85,"lon":83.1,"tags":{"name":"Near","addr:street":"Lane","addr:housenumber":"1"}},
        {"lat":54.86,"lon":83.1,"tags":{"name":"Far too"}}]})"});
    // The bbox argument runs south, west, north, east, unlike the box in answers. Its middle is
    // 54.85, 83.1, exactly where "Near" lies, hence distance 0.0. The two far places tie and keep
    // their received order.
    auto r = call("places", {{"category", "кафе"}, {"bbox", {54.8, 83.0, 54.9, 83.2}}});
    ASSERT_TRUE(r.success) << r.content;
    Json answer = Json::parse(r.content);
    EXPECT_EQ(answer["count"], 3);
    EXPECT_EQ(answer["results"][0]["name"], "Near");
    EXPECT_EQ(answer["results"][0]["distance_km"], 0.0);
    EXPECT_EQ(answer["results"][1]["name"], "Far");
    EXPECT_EQ(answer["results"][2]["name"], "Far too");
    auto sent = overpass.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, "data=" + pagedrift::url_encode(geo_tool::overpass_query(geo_tool::category_tags("cafe"),
                                                                                {54.8, 54.9, 83.0, 83.2})));
    EXPECT_EQ(nominatim.requests().size(), 0u);

    // The site always returns three places, and the tool does not filter them by box, so the count
    // shows the limit alone. Zero is honoured, while -3, 2.5 and "10" are ignored rather than
    // clamped, cut to 2 or converted.
    struct Case {
        Json limit;
        std::size_t count;
    } limits[] = {{0, 0}, {2, 2}, {75, 3}, {-3, 3}, {2.5, 3}, {"10", 3}};
    for (const auto& c : limits)
        EXPECT_EQ(Json::parse(call("places", {{"category", "cafe"}, {"bbox", {1, 2, 3, 4}}, {"limit", c.limit}}).content)
                      ["count"],
                  c.count)
            << c.limit.dump();

    // A bbox key that is present but null is an error even when a place is given, so it does not
    // fall back to the place. A place that is not a string counts as absent.
    struct Failure {
        Json args;
        std::string content;
    } failures[] = {
        {{{"category", "cafe"}, {"bbox", nullptr}, {"place", "x"}}, "bbox должен быть массивом [south, west, north, east]"},
        {{{"category", "cafe"}, {"bbox", {1, 2, 3}}}, "bbox должен быть массивом [south, west, north, east]"},
        {{{"category", "cafe"}, {"bbox", {1, 2, "3", 4}}}, "bbox: координаты должны быть числами"},
        {{{"category", "cafe"}, {"place", 5}}, "geo_places: требуется 'place' или 'bbox'"},
        {{{"bbox", {1, 2, 3, 4}}}, "geo_tool: 'category' обязателен"},
    };
    for (const auto& f : failures) EXPECT_EQ(call("places", f.args).content, f.content) << f.args.dump();

    nominatim.set("/search", {200, {}, hit("Town", 54.85, 83.1, "", R"(["54.8","54.9","83.0","83.2"])")});
    EXPECT_TRUE(call("places", {{"category", "cafe"}, {"place", "Town"}}).success);
    nominatim.set("/search", {200, {}, "[]"});
    EXPECT_EQ(call("places", {{"category", "cafe"}, {"place", " Town"}}).content, "Не удалось найти место ' Town'");
    overpass.set("/api/interpreter", {504, {}, "busy"});
    EXPECT_EQ(call("places", {{"category", "cafe"}, {"bbox", {1, 2, 3, 4}}}).content,
              "Overpass HTTP 504 Gateway Timeout");
}

TEST_F(GeoFixture, DistanceSortsAndWaits) {
    const std::string town = hit("Город", 55.0, 83.0, "Город, Центральный район, Новоград, Россия",
                                 R"(["54.9","55.1","82.9","83.1"])");
    // The reference place, then per address: "far" is found far away and found
    // again near with the hint; "edge" lies on the box's edge; "lost" is not found.
    nominatim.set_sequence("/search", {{200, {}, town},
                                       {200, {}, hit("far", 10, 10)},
                                       {200, {}, hit("far near", 55.05, 83.0)},
                                       {200, {}, hit("edge", 55.1, 83.1)},
                                       {200, {}, "[]"},
                                       {200, {}, "[]"},
                                       {200, {}, hit("twin", 55.05, 83.0)}});
    auto r = call("distance", {{"place", " Город "}, {"addresses", {1, "far", "edge", "lost", "twin"}}});
    ASSERT_TRUE(r.success) << r.content;
    Json answer = Json::parse(r.content);
    EXPECT_EQ(answer["place"].dump(), R"({"bbox":[54.9,55.1,82.9,83.1],"lat":55.0,"lon":83.0,"name":"Город"})");
    std::vector<std::string> order;
    for (const auto& e : answer["results"]) order.push_back(e["address"]);
    // "far" and "twin" are both about 5.56 km away and keep their input order; "edge" is about
    // 12.8 km away. An address without a position goes last, with a null distance and zero
    // coordinates that are not a real location.
    EXPECT_EQ(order, (std::vector<std::string>{"far", "twin", "edge", "lost"}));
    EXPECT_EQ(answer["results"][2]["inside"], true);
    EXPECT_EQ(answer["results"][3].dump(),
              R"({"address":"lost","distance_km":null,"inside":false,"lat":0.0,"lon":0.0})");
    // Four pauses match the four string addresses, not the seven requests: the second tries with a
    // hint add no pause of their own.
    EXPECT_EQ(waits, (std::vector<long>{350, 350, 350, 350}));
    auto sent = nominatim.requests();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(query_of(sent[0]), pagedrift::url_encode("Город"));
    // The hint is the city taken from the reference place's display name, with its own name, the
    // district and the country left out.
    EXPECT_EQ(query_of(sent[2]), pagedrift::url_encode("far, Новоград"));
    EXPECT_EQ(query_of(sent[5]), pagedrift::url_encode("lost, Новоград"));

    EXPECT_EQ(call("distance", {{"place", "x"}, {"addresses", "a"}}).content,
              "geo_distance: 'addresses' должен быть массивом строк");
    nominatim.set("/search", {200, {}, town});
    auto empty = Json::parse(call("distance", {{"place", "x"}, {"addresses", Json::array()}}).content);
    EXPECT_EQ(empty["results"], Json::array());
}
