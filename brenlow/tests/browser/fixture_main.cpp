// The server as the browser tests run it: the real program, plus one tool
// kind of its own, `fixture_report`, whose tool answers with a table and a
// file so that the pages have result blocks to show. A tool file
//
//   kind: fixture_report
//   name: report
//
// registers a tool of that name.
#include <fstream>
#include <sstream>

#include "brenlow/startup/startup.hpp"
#include "corvane/kernel/tool_factory.hpp"
#include "corvane/kernel/tool_handler.hpp"

namespace {

class ReportTool final : public corvane::ToolHandler {
public:
    boost::asio::awaitable<corvane::ToolResult> execute(corvane::Json) override {
        corvane::Json rows = corvane::Json::array();
        rows.push_back({{"city", "Москва"}, {"orders", 42}});
        rows.push_back({{"city", "Казань"}, {"orders", 17}});
        rows.push_back({{"city", "Пермь"}, {"orders", 5}});
        corvane::Json table = {{"type", "table"}, {"title", "Заказы по городам"}, {"rows", rows}};
        // "city,orders\nМосква,42\n" in base64
        corvane::Json file = {{"type", "file"},
                              {"name", "orders.csv"},
                              {"mime", "text/csv"},
                              {"data", "Y2l0eSxvcmRlcnMK0JzQvtGB0LrQstCwLDQyCg=="}};
        corvane::ToolResult result = corvane::ToolResult::ok("3 cities, 64 orders");
        result.visual = corvane::Json::array({table, file});
        co_return result;
    }
};

class ReportFactory final : public corvane::ToolFactory {
public:
    std::string_view kind() const override { return "fixture_report"; }

    corvane::LoaderOutcome<corvane::LoadedTool> create(const std::string& path) const override {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        if (body.find("kind: fixture_report") == std::string::npos) return std::optional<corvane::LoadedTool>{};
        std::string name = "report";
        if (auto at = body.find("\nname: "); at != std::string::npos) {
            auto end = body.find('\n', at + 7);
            name = body.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
        }
        corvane::LoadedTool tool;
        tool.definition.name = name;
        tool.definition.description = "Orders per city as a table and a CSV file";
        tool.definition.parameters = corvane::Json{{"type", "object"}, {"properties", corvane::Json::object()}};
        tool.handler = std::make_shared<ReportTool>();
        return std::optional<corvane::LoadedTool>{std::move(tool)};
    }
};

}  // namespace

int main(int argc, char** argv) {
    auto loaders = std::make_shared<corvane::ToolLoaders>();
    loaders->tool_factories.push_back(std::make_shared<ReportFactory>());
    brenlow::startup::ProgramExtensions extensions;
    extensions.loaders = loaders;
    return brenlow::startup::run_program(argc, argv, std::move(extensions));
}
