// Listing YAML folders, and the custom-route bookkeeping.
#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "brenlow/routes/custom_routes.hpp"
#include "brenlow/config/yaml_files.hpp"
#include "corvane/log/log.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow;
namespace fs = std::filesystem;

namespace {

// Drops the folder part, which differs from run to run with the temporary directory.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

// The extension must be .yml or .yaml in lower case. A leading dot alone starts no extension, so
// .yaml is left out while ..yml counts. A link is judged by its target: one to a file is listed,
// one to a folder or to nothing is not. Byte order puts '.' before capitals and capitals before
// small letters.
TEST(YamlFiles, ListsRegularYamlFilesInByteOrder) {
    corvane::testkit::TempDir dir;
    // a.yaml, A.yaml and a.YAML must be three separate files, so the test needs a file system that
    // distinguishes case.
    for (const char* file : {"b.yml", "a.YAML", "notes.txt", ".yaml", "a.yaml.yml", "a.yaml", "A.yaml", "c.Yml",
                             "..yml", "noext"})
        std::ofstream(dir.path() / file) << "x: 1\n";
    fs::create_directory(dir.path() / "folder.yaml");
    fs::create_symlink(dir.path() / "a.yaml", dir.path() / "link.yaml");
    fs::create_symlink(dir.path() / "folder.yaml", dir.path() / "dirlink.yml");
    fs::create_symlink(dir.path() / "missing.yaml", dir.path() / "dangling.yaml");

    const auto listed = config::list_yaml_files(dir.path());
    EXPECT_EQ(names(listed),
              (std::vector<std::string>{"..yml", "A.yaml", "a.yaml", "a.yaml.yml", "b.yml", "link.yaml"}));
    for (const auto& p : listed) EXPECT_EQ(p.parent_path(), dir.path());
}

// A missing folder and a path that is a plain file both give an empty list, with nothing logged,
// so callers can't tell them from an empty folder.
TEST(YamlFiles, UnreadableFoldersGiveNothingSilently) {
    corvane::testkit::TempDir dir;
    std::ofstream(dir.path() / "file.yaml") << "x: 1\n";
    corvane::log::ScopedCapture logs;
    EXPECT_TRUE(config::list_yaml_files(dir.path() / "missing").empty());
    EXPECT_TRUE(config::list_yaml_files(dir.path() / "file.yaml").empty());  // not a folder
    EXPECT_TRUE(logs->records().empty());
}

// Only an absent owner becomes "global"; an empty name is still a name and is returned unchanged.
TEST(CustomRoutes, OwnerLabel) {
    EXPECT_EQ(routes::name_or_global(std::nullopt), "global");
    EXPECT_EQ(routes::name_or_global(std::string("sales")), "sales");
    EXPECT_EQ(routes::name_or_global(std::string("")), "");
}

TEST(CustomRoutes, KeysCompareByteForByte) {
    using routes::RouteKey;
    struct Case {
        RouteKey a, b;
        bool same;
    } cases[] = {
        {{"GET", "/ext/a/x"}, {"GET", "/ext/a/x"}, true},
        {{"get", "/ext/a/x"}, {"GET", "/ext/a/x"}, false},
        {{"GET", "/ext/a/x"}, {"GET", "/ext/a/x/"}, false},
        {{"GET", "/ext/a/X"}, {"GET", "/ext/a/x"}, false},
        {{"POST", "/ext/a/x"}, {"GET", "/ext/a/x"}, false},
    };
    // Each pair is checked twice, by direct comparison and through the table, because both must
    // agree on what a duplicate is. register_route returns the earlier owner for a taken key and
    // nothing for a new one.
    for (const auto& c : cases) {
        EXPECT_EQ(routes::same_route(c.a, c.b), c.same) << c.a.method << " " << c.a.path;
        routes::RouteRegistrations registrations;
        EXPECT_EQ(routes::register_route(registrations, c.a, "first"), std::nullopt);
        const auto second = routes::register_route(registrations, c.b, "second");
        EXPECT_EQ(second, c.same ? std::optional<std::string>("first") : std::nullopt);
        EXPECT_EQ(registrations.at(c.a), "first");  // the first registration stays
    }
}

TEST(CustomRoutes, NewTablesAreEmptyAndSeparate) {
    auto a = routes::new_custom_route_table();
    auto b = routes::new_custom_route_table();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    boost::asio::io_context io;
    // Left without a value until the handler succeeds, so a failed or never finished read can't
    // pass for a table that is not empty.
    std::optional<bool> empty;
    a->async_read(boost::asio::bind_executor(
        io, [&](boost::system::error_code ec, routes::CustomRouteTable::element_type::ReadGuard guard) {
            if (!ec) empty = guard->empty();
        }));
    // The handler is bound to this context and runs here; the result must not be read earlier.
    io.run();
    EXPECT_EQ(empty, true);
}

}  // namespace
