/*
 * Talks to the two map services and turns their answers into the tool's own records. Free-form
 * text goes through geocode to Nominatim, and the first hit becomes a GeoLocation. A category goes
 * through category_tags and overpass_query into query_overpass, whose raw answer parse_overpass
 * reduces to places with a distance from a given centre. Both network methods share exchange,
 * which reports transport trouble as an error but leaves the HTTP status for them to judge.
 */
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <tuple>

#include "corvane/platform/timer.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/geo/geo_tool.hpp"
#include "corvane_tools/http/send.hpp"
#include "corvane_tools/pagedrift/text.hpp"

namespace corvane::tools::geo_tool {
namespace {

// A map object of an Overpass answer, measured from the centre.
struct Place {
    // Kilometres, already rounded to two decimals when the record is built.
    double distance_km = 0;
    std::string house;
    double lat = 0;
    double lon = 0;
    std::string name;
    std::string phone;
    std::string street;
};

}  // namespace
}  // namespace corvane::tools::geo_tool

namespace corvane::config {

// Place has internal linkage, so this description can be used in this translation unit only. It
// has to be declared before to_json is first used with a Place.
template <>
struct Describe<tools::geo_tool::Place> {
    using T = tools::geo_tool::Place;
    static constexpr std::string_view name = "Place";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(distance_km), CORVANE_FIELD(house), CORVANE_FIELD(lat), CORVANE_FIELD(lon), CORVANE_FIELD(name),
        CORVANE_FIELD(phone), CORVANE_FIELD(street),
    };
};

}  // namespace corvane::config

namespace corvane::tools::geo_tool {
namespace {

constexpr double kDegree = 0.017453292519943295;
// The diameter stands in for the usual twice the radius, so haversine_km needs no separate factor
// of 2.
constexpr double kEarthDiameterKm = 12742.0;

// A JSON number, or a JSON string that reads whole as a decimal number.
std::optional<double> coordinate(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    // A string is accepted because Nominatim sends lat and lon as JSON strings.
    const std::string& text = value.get_ref<const std::string&>();
    double out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0.0;
    return out;
}

// A non-object, a missing key and a value that is not a string all give an empty string, so
// callers can read optional members without checking first.
std::string text_member(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string number_text(double value) {
    char buf[64];
    // Fixed notation keeps an exponent out of the query: 0.00001 is written out in full, not as
    // 1e-05. Without a precision, the shortest digits that read back to the same double are
    // written. A value too long for the buffer becomes "0".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// Quotes a value for an Overpass filter. Quotes and backslashes get a backslash in front, because
// an unknown category reaches the query as the user typed it, apart from trimming and case: a"b
// becomes "a\"b".
std::string filter_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The request is taken by value so that it lives in the coroutine frame across the awaits; the
// client is only referenced and must outlive the call.
boost::asio::awaitable<Result<std::pair<int, std::string>, std::string>> exchange(const corvane::http::Client& client,
                                                                                  corvane::http::Request request) {
    auto response = co_await http::send(client, std::move(request), http::Aim::operators);
    if (!response) co_return Err{std::move(response.error().message)};
    auto body = co_await http::read_body(*response);
    if (!body) co_return Err{std::move(body.error())};
    // A body cut short is an error here, since its JSON would be incomplete and would fail later
    // with a misleading parse message.
    if (body->cut) co_return Err{http::cut_note()};
    co_return std::pair<int, std::string>(response->status, std::move(body->bytes));
}

}  // namespace

// Takes one hit, not the array around it. Members that are missing or of the wrong type do not
// fail the call; text stays empty and a coordinate that cannot be read becomes 0.
GeoLocation parse_search_results(const Json& hit) {
    GeoLocation out;
    out.name = text_member(hit, "name");
    out.display_name = text_member(hit, "display_name");
    out.osm_type = text_member(hit, "osm_type");
    out.class_name = text_member(hit, "class");
    if (hit.is_object()) {
        if (auto it = hit.find("lat"); it != hit.end()) out.lat = coordinate(*it).value_or(0);
        if (auto it = hit.find("lon"); it != hit.end()) out.lon = coordinate(*it).value_or(0);
    }
    // Reads one element of the bounding box, given as a string or a number. It parses the text
    // itself because coordinate turns unreadable text into 0, which would hide the need for the
    // fallback.
    auto corner = [&](std::size_t i, double fallback) {
        if (!hit.is_object()) return fallback;
        auto it = hit.find("boundingbox");
        if (it == hit.end() || !it->is_array() || i >= it->size()) return fallback;
        const Json& v = (*it)[i];
        if (v.is_string()) {
            const std::string& text = v.get_ref<const std::string&>();
            double out = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
            return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? out : fallback;
        }
        return v.is_number() ? v.get<double>() : fallback;
    };
    // Nominatim orders the box south, north, west, east, unlike Overpass. lat and lon must be set
    // before this line: without a box, a hit at 54.8, 83.1 gets the single point 54.8, 54.8, 83.1,
    // 83.1.
    out.bbox = {corner(0, out.lat), corner(1, out.lat), corner(2, out.lon), corner(3, out.lon)};
    return out;
}

// Maps a Russian or English category word to OSM tag pairs, of which an object needs to match just
// one. The word is trimmed and lowercased with Unicode rules first, so " Аптека " finds the
// pharmacy row.
TagPairs category_tags(std::string_view category) {
    const std::string word = util::unicode_lower(util::trim_unicode(category));
    auto is = [&](std::initializer_list<std::string_view> words) {
        for (auto w : words)
            if (word == w) return true;
        return false;
    };
    if (is({"sto", "сто", "авто", "сервис", "автосервис", "car_repair"}))
        return {{"shop", "car_repair"}, {"craft", "car_repair"}, {"amenity", "car_wash"}, {"shop", "tyres"}};
    if (is({"tyres", "tires", "шиномонтаж"})) return {{"shop", "tyres"}, {"shop", "car_repair"}};
    if (is({"pharmacy", "аптека"})) return {{"amenity", "pharmacy"}};
    if (is({"bank", "банк", "atm", "атм"})) return {{"amenity", "bank"}, {"amenity", "atm"}};
    if (is({"cafe", "кафе", "restaurant", "ресторан"})) return {{"amenity", "cafe"}, {"amenity", "restaurant"}};
    if (is({"school", "школа"})) return {{"amenity", "school"}};
    if (is({"shop", "магазин", "продукты", "supermarket", "супермаркет"}))
        return {{"shop", "supermarket"}, {"shop", "convenience"}};
    if (is({"fuel", "азс", "заправка"})) return {{"amenity", "fuel"}};
    if (is({"parking", "парковка"})) return {{"amenity", "parking"}};
    // An unlisted word is tried as a shop type: "Bakery" becomes shop=bakery.
    return {{"shop", word}};
}

// Builds one statement per tag pair and element kind, so two pairs give four statements inside one
// union. Overpass expects the box as south, west, north, east, which is not the member order of
// Box.
std::string overpass_query(const TagPairs& tags, const Box& box) {
    const std::string area = "](" + number_text(box.south) + "," + number_text(box.west) + "," +
                             number_text(box.north) + "," + number_text(box.east) + ");";
    std::string query = "[out:json][timeout:25];(";
    for (const auto& [key, value] : tags)
        for (const char* element : {"node", "way"})
            query += std::string(element) + "[" + filter_text(key) + "=" + filter_text(value) + area;
    // "center" makes Overpass add a midpoint to ways, which have no lat and lon of their own;
    // parse_overpass depends on it.
    return query + ");out center tags;";
}

// Great-circle distance between two points given in degrees. One degree of latitude gives an angle
// of 0.5 degrees from atan2, about 0.0087266 radians, and times 12742 that is about 111.19 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    const double dlat = (lat2 - lat1) * kDegree / 2;
    const double dlon = (lon2 - lon1) * kDegree / 2;
    const double a = std::sin(dlat) * std::sin(dlat) +
                     std::cos(lat1 * kDegree) * std::cos(lat2 * kDegree) * std::sin(dlon) * std::sin(dlon);
    return std::atan2(std::sqrt(a), std::sqrt(1 - a)) * kEarthDiameterKm;
}

double round_km(double km) { return std::round(km * 100) / 100; }

// Returns places in the order of the answer; sorting and limiting are left to the caller. An
// answer without an "elements" array gives an empty list, not an error.
std::vector<Json> parse_overpass(const Json& answer, double lat, double lon) {
    std::vector<Json> places;
    if (!answer.is_object() || !answer.contains("elements") || !answer["elements"].is_array()) return places;
    for (const auto& element : answer["elements"]) {
        const Json tags = element.is_object() && element.contains("tags") && element["tags"].is_object()
                              ? element["tags"]
                              : Json::object();
        std::string phone;
        // The mere presence of "phone" decides: if it is there but not a string, the phone stays
        // empty and "contact:phone" is not consulted.
        if (tags.contains("phone")) phone = text_member(tags, "phone");
        else phone = text_member(tags, "contact:phone");
        double plat = 0, plon = 0;
        auto both_numbers = [](const Json& o) {
            return o.is_object() && o.contains("lat") && o.contains("lon") && o["lat"].is_number() &&
                   o["lon"].is_number();
        };
        // A node carries its position directly, while a way carries it under "center".
        if (both_numbers(element)) {
            plat = element["lat"].get<double>();
            plon = element["lon"].get<double>();
        } else if (element.is_object() && element.contains("center") && both_numbers(element["center"])) {
            plat = element["center"]["lat"].get<double>();
            plon = element["center"]["lon"].get<double>();
        }
        // 0, 0 marks an element for which no position was found; it has no usable distance and is
        // left out.
        if (plat == 0 && plon == 0) continue;
        // The members are filled by position, so this list must follow the declaration order of
        // Place. Swapping lat and lon there would still compile.
        places.push_back(config::to_json(Place{round_km(haversine_km(lat, lon, plat, plon)),
                                               text_member(tags, "addr:housenumber"), plat, plon,
                                               text_member(tags, "name"), phone, text_member(tags, "addr:street")}));
    }
    return places;
}

// Picks the first of the second to fourth comma-separated parts that names no administrative unit.
// From "Академгородок, Советский район, Новосибирск" it skips the first part as the place itself,
// rejects the second for "район" and returns "Новосибирск". A name without a comma gives nothing.
std::optional<std::string> strip_admin_words(std::string_view display_name) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = display_name.find(',', pos);
        parts.emplace_back(util::trim_unicode(display_name.substr(pos, comma == std::string_view::npos
                                                                         ? std::string_view::npos
                                                                         : comma - pos)));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    for (std::size_t i = 1; i <= 3 && i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        const std::string lower = util::unicode_lower(parts[i]);
        bool admin = false;
        // The test looks for the word inside the part, so "Новосибирская область" is caught
        // without listing each region.
        for (std::string_view word : {"район", "область", "край", "федеральный", "округ", "городской", "россия"})
            if (lower.find(word) != std::string::npos) admin = true;
        if (!admin) return parts[i];
    }
    return std::nullopt;
}

// Has three outcomes: an error, an empty optional when the service knows no such place, and the
// first hit. Only 429 and 503 lead to another try, up to three in all; a transport error or
// another status ends the call at once.
boost::asio::awaitable<Result<std::optional<GeoLocation>, std::string>> GeoTool::geocode(const std::string& text) const {
    // The configured address may already carry a query, for instance with extra parameters, and
    // then ours must be joined with "&".
    const std::string separator = config_.nominatim_url.find('?') == std::string::npos ? "?" : "&";
    const std::string url = config_.nominatim_url + separator +
                            "format=json&limit=1&addressdetails=0&q=" + pagedrift::url_encode(text);
    std::string throttled;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Built anew on each try because exchange takes the request over by move.
        corvane::http::Request request;
        request.url = url;
        request.headers = {{"User-Agent", config_.user_agent}};
        auto answer = co_await exchange(client_, std::move(request));
        if (!answer) co_return Err{"Nominatim request failed: " + answer.error()};
        const int status = answer->first;
        if (status == 429 || status == 503) {
            throttled = "Nominatim HTTP " + std::to_string(status) + " " + corvane::http::reason_phrase(status);
            // The wait grows with the attempt: 900 ms after the first, 1800 ms after the second.
            co_await platform::sleep_for(std::chrono::milliseconds(900 * attempt));
            continue;
        }
        if (status != 200) co_return Err{"Nominatim HTTP " + std::to_string(status)};
        auto read = read_json(answer->second);
        if (!read) co_return Err{"Nominatim parse: " + read.error().message};
        const Json& value = *read;
        if (value.is_array() && !value.empty()) co_return std::optional<GeoLocation>(parse_search_results(value[0]));
        co_return std::optional<GeoLocation>();
    }
    // Reached only when every attempt was throttled, so the message holds the last such status.
    co_return Err{throttled};
}

// Sends a single request without retries and returns the parsed JSON as it came. Any 2xx status is
// accepted, whereas geocode insists on 200.
boost::asio::awaitable<Result<Json, std::string>> GeoTool::query_overpass(const TagPairs& tags, const Box& box) const {
    corvane::http::Request request;
    request.method = "POST";
    request.url = config_.overpass_url;
    request.headers = {{"User-Agent", config_.user_agent}, {"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "data=" + pagedrift::url_encode(overpass_query(tags, box));
    auto answer = co_await exchange(client_, std::move(request));
    if (!answer) co_return Err{"Overpass request failed: " + answer.error()};
    const int status = answer->first;
    if (status < 200 || status > 299) {
        std::string phrase = corvane::http::reason_phrase(status);
        // Keeps the message uniform for codes that have no standard phrase.
        if (phrase.empty() || phrase.front() == '<') phrase = "<unknown status code>";
        co_return Err{"Overpass HTTP " + std::to_string(status) + " " + phrase};
    }
    auto value = read_json(answer->second);
    if (!value) co_return Err{"Overpass parse: " + value.error().message};
    co_return std::move(*value);
}

}  // namespace corvane::tools::geo_tool
