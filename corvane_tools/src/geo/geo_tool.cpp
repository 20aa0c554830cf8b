/*
 * Loads the configuration of a geo tool, describes its parameters to the caller and runs the one
 * operation the configuration selects. execute hands the arguments to run, which dispatches to
 * locate, places or distance; each checks its arguments before any network request. They resolve
 * names with geocode, and places also queries Overpass for map objects. Failures travel back as
 * error strings and become a failed ToolResult in execute, while answers are built as records and
 * serialised to JSON text.
 */
#include "corvane_tools/geo/geo_tool.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "corvane/platform/timer.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::geo_tool {
namespace {

// What "places" answers: the nearest map objects first.
struct PlacesAnswer {
    // The number of results returned after the limit was applied, not the number found.
    std::uint64_t count = 0;
    std::vector<Json> results;
};

// An address of a "distance" request, measured from the place; an address
// that was not found has no distance and lies at 0, 0.
struct AddressDistance {
    std::string address;
    std::optional<double> distance_km;
    // Tells whether the address lies in the bounding box of the place, edges included; it does not
    // depend on the distance.
    bool inside = false;
    double lat = 0;
    double lon = 0;
};

// The place a "distance" request measures from.
struct ReferencePlace {
    Box bbox;
    double lat = 0;
    double lon = 0;
    std::string name;
};

// What "distance" answers: the place and the addresses, the nearest first.
struct DistanceAnswer {
    ReferencePlace place;
    std::vector<AddressDistance> results;
};

}  // namespace
}  // namespace corvane::tools::geo_tool

namespace corvane::config {

// The answer records sit in an unnamed namespace but need descriptions in corvane::config, so the
// tool's namespace is closed here and reopened below. The descriptions must precede the to_json
// calls that use them.
template <>
struct Describe<tools::geo_tool::PlacesAnswer> {
    using T = tools::geo_tool::PlacesAnswer;
    static constexpr std::string_view name = "PlacesAnswer";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(count), CORVANE_FIELD(results)};
};

template <>
struct Describe<tools::geo_tool::AddressDistance> {
    using T = tools::geo_tool::AddressDistance;
    static constexpr std::string_view name = "AddressDistance";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(address), CORVANE_FIELD(distance_km), CORVANE_FIELD(inside), CORVANE_FIELD(lat),
        CORVANE_FIELD(lon),
    };
};

template <>
struct Describe<tools::geo_tool::ReferencePlace> {
    using T = tools::geo_tool::ReferencePlace;
    static constexpr std::string_view name = "ReferencePlace";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(bbox),
        CORVANE_FIELD(lat),
        CORVANE_FIELD(lon),
        CORVANE_FIELD(name),
    };
};

template <>
struct Describe<tools::geo_tool::DistanceAnswer> {
    using T = tools::geo_tool::DistanceAnswer;
    static constexpr std::string_view name = "DistanceAnswer";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(place), CORVANE_FIELD(results)};
};

}  // namespace corvane::config

namespace corvane::tools::geo_tool {
namespace {

// Applies when "limit" is absent, negative or not an integer; a larger request is cut to
// kMaxPlaces.
constexpr std::uint64_t kDefaultPlaces = 20;
constexpr std::uint64_t kMaxPlaces = 50;

// Returns the trimmed value. A missing key, a value of another type and a blank string all give
// the same error, so callers never go on with an empty name.
Result<std::string, std::string> required_str(const Json& args, const std::string& key) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) {
            std::string trimmed(util::trim_unicode(it->get_ref<const std::string&>()));
            if (!trimmed.empty()) return trimmed;
        }
    }
    return Err{"geo_tool: '" + key + "' обязателен"};
}

Result<Box, std::string> parse_bbox(const Json& value) {
    if (!value.is_array() || value.size() != 4)
        return Err{std::string("bbox должен быть массивом [south, west, north, east]")};
    for (const auto& v : value)
        if (!v.is_number()) return Err{std::string("bbox: координаты должны быть числами")};
    const double s = value[0].get<double>(), w = value[1].get<double>(), n = value[2].get<double>(),
                 e = value[3].get<double>();
    // The argument order is south, west, north, east, but Box takes south, north, west, east.
    // [54.8, 83.0, 54.9, 83.2] therefore becomes Box{54.8, 54.9, 83.0, 83.2}.
    return Box{s, n, w, e};
}

Json prop(const char* type, const char* description) { return Json{{"description", description}, {"type", type}}; }

}  // namespace

// An empty optional means the text is valid but belongs to another kind of tool; an error means it
// could not be used. The kind is checked before the full read, so files of other tools are not
// judged by the GeoConfig fields.
Result<std::optional<GeoConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind != std::optional<std::string>("geo_tool")) return std::optional<GeoConfig>();
    auto config = read_geo_config(text, file);
    if (!config) return Err{config.error().text()};
    // The name is settled before the header check because that error message quotes it.
    if (util::is_blank(config->name)) config->name = "geo_tool";
    // The value is sent as a header with every request, where a line break would end the header
    // early. NUL needs its own search because the set is passed as a C string, which stops at the
    // first NUL.
    if (config->user_agent.find_first_of("\r\n") != std::string::npos || config->user_agent.find('\0') != std::string::npos)
        return Err{"geo_tool '" + config->name + "': invalid User-Agent header value"};
    return std::optional<GeoConfig>(std::move(*config));
}

Result<std::optional<GeoConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

// The required lists mirror what the operations check. For places only the category is listed,
// since either place or bbox will do and the schema does not express that choice.
Json parameter_schema(const std::optional<GeoOperation>& operation) {
    // Without an operation the schema is an object with no properties; calling such a tool ends in
    // the error from run.
    if (!operation) return Json{{"properties", Json::object()}, {"type", "object"}};
    switch (*operation) {
        case GeoOperation::Locate:
            return Json{{"properties",
                         {{"query", prop("string", "Место или адрес (например 'Академгородок, Новосибирск')")}}},
                        {"required", Json::array({"query"})},
                        {"type", "object"}};
        case GeoOperation::Places: {
            Json bbox = prop("array", "[south, west, north, east] — альтернатива place");
            bbox["items"] = Json{{"type", "number"}};
            return Json{
                {"properties",
                 {{"bbox", sorted_json(bbox)},
                  {"category",
                   prop("string",
                        "Категория: сто/автосервис, аптека, банк, кафе, школа, магазин, заправка, парковка, шиномонтаж")},
                  {"limit", prop("integer", "Максимум результатов (по умолчанию 20)")},
                  {"place", prop("string", "Район/город для поиска (например 'Академгородок, Новосибирск')")}}},
                {"required", Json::array({"category"})},
                {"type", "object"}};
        }
        case GeoOperation::Distance: {
            Json addresses = prop("array", "Список адресов для сортировки по расстоянию");
            addresses["items"] = Json{{"type", "string"}};
            return Json{{"properties",
                         {{"addresses", sorted_json(addresses)},
                          {"place", prop("string", "Опорное место (например 'Академгородок, Новосибирск')")}}},
                        {"required", Json::array({"place", "addresses"})},
                        {"type", "object"}};
        }
    }
    // Reached only by an enum value outside the three cases above.
    return Json::object();
}

// Parameters written in the configuration replace the built-in schema entirely; they are not
// merged with it.
ToolDefinition definition(const GeoConfig& config) {
    std::optional<Json> ui;
    if (config.ui) ui = corvane::config::json_value(*config.ui);
    return {config.name, config.description,
            config.parameters.is_null() ? parameter_schema(config.operation) : config.parameters, ui};
}

GeoTool::GeoTool(GeoConfig config)
    : config_(std::move(config)), client_([] {
          corvane::http::ClientOptions options;
          // Longer than the 25 seconds overpass_query grants the server, so a server that gives up
          // by its own limit can still send its answer.
          options.timeout = std::chrono::seconds(30);
          options.follow_redirects = true;
          return options;
      }()) {}

// Returns the first hit as JSON. A place that is not found is an error here, unlike in distance,
// where an address without a hit stays in the answer.
boost::asio::awaitable<Result<Json, std::string>> GeoTool::locate(const Json& args) const {
    auto q = required_str(args, "query");
    if (!q) co_return Err{q.error()};
    auto hit = co_await geocode(*q);
    if (!hit) co_return Err{hit.error()};
    if (!*hit) co_return Err{"Не удалось найти место по запросу '" + *q + "'"};
    co_return (*hit)->to_json();
}

// Finds objects of a category inside a box and returns the nearest ones. The box comes from "bbox"
// or from geocoding "place", and it also decides the point distances are measured from.
boost::asio::awaitable<Result<Json, std::string>> GeoTool::places(const Json& args) const {
    auto category = required_str(args, "category");
    if (!category) co_return Err{category.error()};
    std::uint64_t limit = kDefaultPlaces;
    // The sign is checked before the value is read as unsigned, where a negative number would turn
    // into a huge one. So -3 keeps the default of 20, 200 becomes 50, and 0 yields an empty list.
    if (auto it = args.find("limit"); it != args.end() && it->is_number_integer() &&
                                      (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
        limit = std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxPlaces);
    const TagPairs tags = category_tags(*category);
    Box box;
    double lat = 0, lon = 0;
    // "bbox" wins when both are given and spares a geocoding request. If it is malformed the call
    // fails, even when a usable "place" is present.
    if (auto it = args.find("bbox"); it != args.end()) {
        auto parsed = parse_bbox(*it);
        if (!parsed) co_return Err{parsed.error()};
        box = *parsed;
        // With only a box, distances are measured from its middle: 54.8 to 54.9 gives latitude
        // 54.85.
        lat = (box.south + box.north) / 2;
        lon = (box.west + box.east) / 2;
    } else if (auto place = args.find("place"); place != args.end() && place->is_string()) {
        const std::string name = place->get<std::string>();
        auto hit = co_await geocode(name);
        if (!hit) co_return Err{hit.error()};
        if (!*hit) co_return Err{"Не удалось найти место '" + name + "'"};
        box = (*hit)->bbox;
        // Distances start at the point Nominatim gives for the place, which need not be the middle
        // of its box.
        lat = (*hit)->lat;
        lon = (*hit)->lon;
    } else {
        co_return Err{std::string("geo_places: требуется 'place' или 'bbox'")};
    }
    auto answer = co_await query_overpass(tags, box);
    if (!answer) co_return Err{answer.error()};
    auto found = parse_overpass(*answer, lat, lon);
    // Must run before the list is cut, or nearer places could be lost. Distances are compared
    // after rounding to 0.01 km, and the stable sort keeps equal ones in the order Overpass sent
    // them.
    std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
        return a["distance_km"].get<double>() < b["distance_km"].get<double>();
    });
    if (found.size() > limit) found.resize(limit);
    // Taken before the vector is moved into the answer.
    const std::uint64_t count = found.size();
    co_return config::to_json(PlacesAnswer{count, std::move(found)});
}

// Geocodes the place and then each address in turn, and returns the addresses sorted by distance.
// An address that is not found stays in the list, but a failed first lookup of any address ends
// the whole call and drops the results so far.
boost::asio::awaitable<Result<Json, std::string>> GeoTool::distance(const Json& args) const {
    auto place = required_str(args, "place");
    if (!place) co_return Err{place.error()};
    auto addresses = args.find("addresses");
    if (addresses == args.end() || !addresses->is_array())
        co_return Err{std::string("geo_distance: 'addresses' должен быть массивом строк")};
    auto reference = co_await geocode(*place);
    if (!reference) co_return Err{reference.error()};
    if (!*reference) co_return Err{"Не удалось найти место '" + *place + "'"};
    // Refers into a local of this coroutine, which lives in its frame, so it stays valid across
    // the awaits below.
    const GeoLocation& ref = **reference;
    const auto hint = strip_admin_words(ref.display_name);
    struct Entry {
        AddressDistance record;
        // The sort key, kept apart from the record because a missing address has no distance there
        // but still needs a place in the order.
        double km;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        const Json& element = (*addresses)[i];
        // Elements that are not strings are passed over silently, so the answer can hold fewer
        // entries than the request.
        if (!element.is_string()) continue;
        // Spaces out the lookups, which run one after another: ten addresses add nine pauses, 3.15
        // seconds in all.
        if (i != 0) co_await platform::sleep_for(std::chrono::milliseconds(350));
        const std::string address = element.get<std::string>();
        auto found = co_await geocode(address);
        if (!found) co_return Err{found.error()};
        std::optional<GeoLocation> hit = std::move(*found);
        // A bare street may be found in the wrong city or not at all. If there is no hit, or it
        // lies over 100 km from the place, the lookup is repeated with the locality added: "Ленина
        // 1" becomes "Ленина 1, Новосибирск". An address that already contains the locality is not
        // tried again.
        if (hint && (!hit || haversine_km(ref.lat, ref.lon, hit->lat, hit->lon) > 100) &&
            util::unicode_lower(address).find(util::unicode_lower(*hint)) == std::string::npos) {
            auto again = co_await geocode(address + ", " + *hint);
            // The second lookup is only an attempt to improve: if it fails or finds nothing, the
            // first result stands.
            if (again && *again) hit = std::move(*again);
        }
        if (hit) {
            const double km = round_km(haversine_km(ref.lat, ref.lon, hit->lat, hit->lon));
            const bool inside = ref.bbox.south <= hit->lat && hit->lat <= ref.bbox.north &&
                                ref.bbox.west <= hit->lon && hit->lon <= ref.bbox.east;
            entries.push_back({AddressDistance{address, km, inside, hit->lat, hit->lon}, km});
        } else {
            // Infinity puts addresses without a hit after all others, and the stable sort keeps
            // them in request order.
            entries.push_back({AddressDistance{address, std::nullopt, false, 0.0, 0.0},
                               std::numeric_limits<double>::infinity()});
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.km < b.km; });
    DistanceAnswer answer{ReferencePlace{ref.bbox, ref.lat, ref.lon, ref.name}, {}};
    for (auto& e : entries) answer.results.push_back(std::move(e.record));
    co_return config::to_json(answer);
}

// Arguments that are not an object are replaced by an empty one, so they end in the usual message
// about a missing argument. The copy lives in this coroutine's frame while the operation holds a
// reference to it.
boost::asio::awaitable<Result<Json, std::string>> GeoTool::run(const Json& args) const {
    if (!config_.operation) co_return Err{std::string("geo_tool: 'operation' is required (locate | places | distance)")};
    const Json object = args.is_object() ? args : Json::object();
    switch (*config_.operation) {
        case GeoOperation::Locate: co_return co_await locate(object);
        case GeoOperation::Places: co_return co_await places(object);
        case GeoOperation::Distance: co_return co_await distance(object);
    }
    co_return Err{std::string("geo_tool: 'operation' is required (locate | places | distance)")};
}

// Takes the arguments by value so that they outlive the awaits in run, which only refers to them.
boost::asio::awaitable<ToolResult> GeoTool::execute(Json args) {
    auto answer = co_await run(args);
    if (!answer) co_return ToolResult::failure(answer.error());
    co_return ToolResult::ok(sorted_json(*answer).dump());
}

}  // namespace corvane::tools::geo_tool
