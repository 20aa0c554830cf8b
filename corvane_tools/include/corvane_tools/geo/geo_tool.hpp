#pragma once
// The geographic search tool (kind "geo_tool"): one operation per tool file,
// "locate" (a place to its coordinates and box), "places" (map objects of a
// category in or around a place) or "distance" (addresses sorted by their
// distance from a place), over a Nominatim search service and an Overpass
// service whose addresses the tool file names.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
#include "corvane/http/client.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane_tools/geo/geo_config.hpp"

namespace corvane::tools::geo_tool {

// South, north, west, east.
struct Box {
    double south = 0, north = 0, west = 0, east = 0;
};

struct GeoLocation {
    std::string name;
    std::string display_name;
    double lat = 0;
    double lon = 0;
    Box bbox;
    std::string osm_type;
    std::string class_name;

    // Keys in ascending order, the box as [south, north, west, east].
    Json to_json() const;
};

}  // namespace corvane::tools::geo_tool

namespace corvane::config {

// [south, north, west, east]
template <>
struct ValueWriter<tools::geo_tool::Box> {
    static Json write(const tools::geo_tool::Box& box, const WriteOptions&) {
        return Json::array({box.south, box.north, box.west, box.east});
    }
};

template <>
struct Describe<tools::geo_tool::GeoLocation> {
    using T = tools::geo_tool::GeoLocation;
    static constexpr std::string_view name = "GeoLocation";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(bbox), field("class", &T::class_name), CORVANE_FIELD(display_name), CORVANE_FIELD(lat),
        CORVANE_FIELD(lon), CORVANE_FIELD(name), CORVANE_FIELD(osm_type),
    };
};

}  // namespace corvane::config

namespace corvane::tools::geo_tool {

inline Json GeoLocation::to_json() const { return config::to_json(*this); }

using TagPairs = std::vector<std::pair<std::string, std::string>>;

class GeoTool;

Result<std::optional<GeoConfig>, std::string> parse_config(std::string_view text, std::string_view file = {});
Result<std::optional<GeoConfig>, std::string> load_config(const std::string& path);
ToolDefinition definition(const GeoConfig& config);
Json parameter_schema(const std::optional<GeoOperation>& operation);

GeoLocation parse_search_results(const Json& hit);
TagPairs category_tags(std::string_view category);
std::string overpass_query(const TagPairs& tags, const Box& box);
// The places of an Overpass answer, in its order, measured from the centre.
std::vector<Json> parse_overpass(const Json& answer, double lat, double lon);
double haversine_km(double lat1, double lon1, double lat2, double lon2);
// Kilometres to the nearest hundredth.
double round_km(double km);
std::optional<std::string> strip_admin_words(std::string_view display_name);

class GeoTool final : public ToolHandler {
public:
    explicit GeoTool(GeoConfig config);
    boost::asio::awaitable<ToolResult> execute(Json args) override;

    // The first hit for the text, none, or a message.
    boost::asio::awaitable<Result<std::optional<GeoLocation>, std::string>> geocode(const std::string& text) const;
    boost::asio::awaitable<Result<Json, std::string>> query_overpass(const TagPairs& tags, const Box& box) const;
    boost::asio::awaitable<Result<Json, std::string>> run(const Json& args) const;

private:
    boost::asio::awaitable<Result<Json, std::string>> locate(const Json& args) const;
    boost::asio::awaitable<Result<Json, std::string>> places(const Json& args) const;
    boost::asio::awaitable<Result<Json, std::string>> distance(const Json& args) const;

    GeoConfig config_;
    corvane::http::Client client_;
};

}  // namespace corvane::tools::geo_tool
