// Result blocks as Telegram items: tables in Markdown, charts, files.
#include <gtest/gtest.h>

#include "bot_fixture.hpp"
#include "brenlow/telegram/blocks.hpp"
#include "brenlow/telegram/send.hpp"
#include "corvane/util/base64.hpp"
#include "support/test_support.hpp"

namespace brenlow::telegram {
namespace {

using corvane::Json;
using corvane::api::Block;
using testing_support::BotFixture;

// The title stays optional so that a missing and an empty title can be told apart. The
// continuation is left unset, so tables built here bring no load-more button.
Block table(std::optional<std::string> title, std::vector<corvane::api::TableColumn> columns, std::vector<Json> rows) {
    Block::Table t;
    t.title = std::move(title);
    t.columns = std::move(columns);
    t.rows = std::move(rows);
    return Block{std::move(t)};
}

TEST(TableMarkdown, Cases) {
    struct Case {
        const char* name;
        Block block;
        std::string markdown;
    };
    // In the first case `id` has no title and is headed by its key, while `sum` is headed "Total";
    // its "right" alignment leaves no mark in the separator row. An absent key, a null and a row
    // that is no object each give a dash. Without columns there is no heading or separator, just
    // one "|  |" line for each row: two rows, two lines.
    const Case cases[] = {
        {"title, key and title labels, missing cells",
         table("Orders", {{"id", std::nullopt, std::nullopt}, {"sum", "Total", "right"}},
               {Json{{"id", 1}, {"sum", 9.5}}, Json{{"id", 2}}, Json("not an object"), Json{{"id", nullptr}}}),
         "**Orders**\n| id | Total |\n|---|---|\n| 1 | 9.5 |\n| 2 | — |\n| — | — |\n| — | — |\n"},
        {"empty title is left out", table("", {{"a", std::nullopt, std::nullopt}}, {}), "| a |\n|---|\n"},
        {"rows without columns", table(std::nullopt, {}, {Json{{"a", 1}}, Json{{"b", 2}}}), "|  |\n|  |\n"},
        {"nothing at all", table(std::nullopt, {}, {}), ""},
        {"values go in unescaped", table(std::nullopt, {{"a", std::nullopt, std::nullopt}}, {Json{{"a", "x|y"}}}),
         "| a |\n|---|\n| x|y |\n"},
    };
    // The case's name goes into the failure message, since the line number is the same for the
    // whole table.
    for (const auto& c : cases)
        EXPECT_EQ(table_to_markdown(std::get<Block::Table>(c.block.value)), c.markdown) << c.name;
}

TEST(TableMarkdown, CellTexts) {
    EXPECT_EQ(cell_text(Json(nullptr)), "—");
    EXPECT_EQ(cell_text(Json(true)), "true");
    EXPECT_EQ(cell_text(Json(false)), "false");
    EXPECT_EQ(cell_text(Json(42)), "42");
    EXPECT_EQ(cell_text(Json(-1.25)), "-1.25");
    EXPECT_EQ(cell_text(Json("plain \"text\"")), "plain \"text\"");
    EXPECT_EQ(cell_text(Json::array({1, "a"})), R"([1,"a"])");
    EXPECT_EQ(cell_text(Json{{"k", "в"}}), R"({"k":"в"})");
}

struct BlocksFixture : BotFixture {};

// Each block must give exactly one item, at its own position. A chart that can't be drawn or a
// file that can't be decoded turns into text and doesn't stop the blocks after it.
TEST_F(BlocksFixture, ChartsFilesAndTheirFallbacks) {
    // Stands in for the real renderer, so the expected bytes are fixed. The title "broken" selects
    // the failure and returns before the size checks; the other two charts must ask for 800 by
    // 500.
    bot->render_chart = [](const corvane::api::ChartSpec& spec, std::uint32_t w,
                           std::uint32_t h) -> corvane::Result<std::string, std::string> {
        if (spec.title == std::optional<std::string>("broken")) return corvane::Err{std::string("no series")};
        EXPECT_EQ(w, 800u);
        EXPECT_EQ(h, 500u);
        return std::string("\x89PNG-bytes");
    };
    corvane::api::ChartSpec titled;
    titled.title = "Sales";
    corvane::api::ChartSpec untitled;
    corvane::api::ChartSpec broken;
    broken.title = "broken";
    // `data` is taken as base64 text exactly as given, so the malformed samples below reach the
    // decoder unchanged.
    auto file = [](std::string name, std::string data) { return Block{Block::File{std::move(name), "x/y", std::move(data)}}; };
    std::vector<Block> blocks{Block{Block::Text{"**hi**"}},
                              Block{Block::Chart{titled}},
                              Block{Block::Chart{untitled}},
                              Block{Block::Chart{broken}},
                              file("a.csv", corvane::util::base64_encode("x,y\n1,2\n")),
                              file("b.bin", "YWJj"),
                              file("c.bin", "YWI"),                  // no padding
                              file("d.bin", "YWJj\nZGVm"),           // wrapped
                              file("e.bin", "not base64!")};
    const auto items = blocks_to_outgoing(*bot, std::move(blocks));
    // The broken chart falls back to its title as text, and the untitled one still becomes a
    // photo, with an empty caption. Files that decode become documents holding the decoded bytes;
    // the three others leave only a line with their name.
    const std::vector<TgOutgoing> expected{
        {TgOutgoing::Text{"**hi**", std::nullopt}},
        {TgOutgoing::Photo{"\x89PNG-bytes", "Sales"}},
        {TgOutgoing::Photo{"\x89PNG-bytes", ""}},
        {TgOutgoing::Text{"broken", std::nullopt}},
        {TgOutgoing::Document{"x,y\n1,2\n", "a.csv"}},
        {TgOutgoing::Document{"abc", "b.bin"}},
        {TgOutgoing::Text{"📄 c.bin", std::nullopt}},
        {TgOutgoing::Text{"📄 d.bin", std::nullopt}},
        {TgOutgoing::Text{"📄 e.bin", std::nullopt}},
    };
    EXPECT_EQ(items, expected);
    const auto chart = logs->find("chart render failed — falling back to caption");
    ASSERT_EQ(chart.size(), 1u);
    EXPECT_EQ(chart[0].level, corvane::log::Level::Warn);
    EXPECT_EQ(chart[0].field("error"), std::optional<std::string>("no series"));
    // One record for each of the three undecodable files, in block order, so the first is c.bin.
    // The assertion stops the test before an index could run past the end.
    const auto files = logs->find("file block base64 decode failed — falling back to text");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].field("name"), std::optional<std::string>("c.bin"));
    EXPECT_TRUE(files[0].field("error"));
}

// The renderer is not replaced here, so the bot's own one draws a real PNG and its header can be
// read.
TEST_F(BlocksFixture, ChartsAreDrawnAt800By500) {
    corvane::api::ChartSpec spec;
    spec.title = "Sales";
    spec.labels = {Json("a"), Json("b")};
    spec.series = {corvane::api::ChartSeries{"s", {Json(1), Json(2)}}};
    const auto items = blocks_to_outgoing(*bot, {Block{Block::Chart{spec}}});
    ASSERT_EQ(items.size(), 1u);
    const auto* photo = std::get_if<TgOutgoing::Photo>(&items[0].value);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->caption, "Sales");
    // The height below is read from bytes 20 to 23, so at least 24 bytes must be there. Width
    // starts at 16: 8 bytes of signature, 4 of chunk length and 4 of chunk type come first.
    ASSERT_GT(photo->png.size(), 24u);
    EXPECT_EQ(photo->png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Width and height of the IHDR chunk, big-endian.
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Where char is signed, a byte from 0x80 up would be sign-extended and spoil the higher
        // bits, hence the cast. 500 is stored as 00 00 01 F4: 1 * 256 + 244.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(photo->png[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 800u);
    EXPECT_EQ(be32(20), 500u);
}

TEST_F(BlocksFixture, ContinuationsWithArgsGetATokenOthersKeepTheirId) {
    // A random pid is enough, as registering is only expected to store it next to the arguments;
    // no such process runs in the kernel.
    const auto pid = corvane::Pid::new_random();
    auto with = [](std::optional<std::string> id, std::optional<Json> args) {
        Block::Table t;
        t.continuation = corvane::api::Continuation{std::move(id), std::move(args)};
        return Block{std::move(t)};
    };
    // Four situations: arguments without an id, an id without arguments, a table with no
    // continuation, and a block that is no table.
    std::vector<Block> blocks{with(std::nullopt, Json{{"page", 2}}), with("old-id", std::nullopt), Block{Block::Table{}},
                              Block{Block::Text{"t"}}};
    register_continuations(*bot, "pages", pid, blocks);
    const auto& first = std::get<Block::Table>(blocks[0].value);
    // The arguments are swapped for a token in the block itself and kept in the bot's store. The
    // 36-character token has to travel in a button, where Telegram allows 64 bytes.
    ASSERT_TRUE(first.continuation && first.continuation->id);
    EXPECT_FALSE(first.continuation->args);
    EXPECT_EQ(first.continuation->id->size(), 36u);
    auto stored = chat::get_continuation(*bot->continuations, *first.continuation->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tool, "pages");
    EXPECT_EQ(stored->args, (Json{{"page", 2}}));
    EXPECT_EQ(stored->pid, pid);
    EXPECT_EQ(std::get<Block::Table>(blocks[1].value).continuation->id, std::optional<std::string>("old-id"));

    // `blocks` is passed without a move, because `first` still refers into it below.
    const auto items = blocks_to_outgoing(*bot, blocks);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(std::get<TgOutgoing::Text>(items[0].value).load_more, first.continuation->id);
    EXPECT_EQ(std::get<TgOutgoing::Text>(items[1].value).load_more, std::optional<std::string>("old-id"));
    EXPECT_EQ(std::get<TgOutgoing::Text>(items[2].value).load_more, std::nullopt);
}

// Sends the blocks through the fake Bot API and checks the form of each request as well as their
// order.
TEST_F(BlocksFixture, ItemsGoOutInOrderWithTheirForms) {
    bot->render_chart = [](const corvane::api::ChartSpec&, std::uint32_t, std::uint32_t)
        -> corvane::Result<std::string, std::string> { return std::string("PNG"); };
    corvane::api::ChartSpec spec;
    std::vector<Block> blocks{Block{Block::Chart{spec}}, Block{Block::File{"report.tar.gz", "", "YWJj"}},
                              Block{Block::File{"Notes.PDF", "", "YWJj"}}};
    Block::Table t;
    t.continuation = corvane::api::Continuation{"tok-1", std::nullopt};
    blocks.push_back(Block{std::move(t)});  // renders to no text at all
    corvane::testkit::run(send_result_blocks(bot, 42, std::move(blocks)));

    const auto photos = api.calls("sendPhoto");
    ASSERT_EQ(photos.size(), 1u);
    const auto photo = photos[0].parts();
    // The caption field is sent even when it is empty, so a photo has three parts where a document
    // has two.
    ASSERT_EQ(photo.size(), 3u);
    EXPECT_EQ(photo[0].name, "chat_id");
    EXPECT_EQ(photo[0].data, "42");
    EXPECT_EQ(photo[1].name, "caption");
    EXPECT_EQ(photo[1].data, "");
    EXPECT_EQ(photo[2].name, "photo");
    EXPECT_EQ(photo[2].filename, std::optional<std::string>("chart.png"));
    EXPECT_EQ(photo[2].content_type, std::optional<std::string>("image/png"));
    EXPECT_EQ(photo[2].data, "PNG");

    const auto documents = api.calls("sendDocument");
    ASSERT_EQ(documents.size(), 2u);
    const auto tar = documents[0].parts();
    ASSERT_EQ(tar.size(), 2u);
    EXPECT_EQ(tar[0].name, "chat_id");
    EXPECT_EQ(tar[1].name, "document");
    EXPECT_EQ(tar[1].filename, std::optional<std::string>("report.tar.gz"));
    // Both files carry an empty mime type, so the type follows from the name: .gz gives the
    // general binary type, and .PDF is recognised in spite of its capitals.
    EXPECT_EQ(tar[1].content_type, std::optional<std::string>("application/octet-stream"));
    EXPECT_EQ(tar[1].data, "abc");
    EXPECT_EQ(documents[1].parts()[1].content_type, std::optional<std::string>("application/pdf"));

    const auto messages = api.calls("sendMessage");
    ASSERT_EQ(messages.size(), 1u);
    // Telegram refuses a message with empty text, so an ellipsis carries the button of a table
    // that rendered to nothing.
    EXPECT_EQ(messages[0].json()["text"], "…");
    EXPECT_EQ(messages[0].json()["reply_markup"]["inline_keyboard"][0][0]["callback_data"], "loadmore:tok-1");
    // In block order.
    std::vector<std::string> order;
    // No poller runs in this test, so the list holds just the sends.
    for (const auto& call : api.calls()) order.push_back(call.method);
    EXPECT_EQ(order, (std::vector<std::string>{"sendPhoto", "sendDocument", "sendDocument", "sendMessage"}));
    EXPECT_FALSE(token_logged());
}

// The Bot API has the token in the request path, so a transport error that quotes its URL would
// bring the token into the log.
TEST_F(BlocksFixture, PhotoAndDocumentTransportFailuresAreLoggedWithoutTheToken) {
    api.script("sendPhoto", {corvane::testkit::FakeBotApi::dropped()});
    api.script("sendDocument", {corvane::testkit::FakeBotApi::dropped()});
    // A refusal with a reply is not noticed.
    api.script("sendDocument", {corvane::testkit::FakeBotApi::refusal(400, "Bad Request: file is empty")});
    corvane::testkit::run(send_photo(bot, 5, "PNG", "c"));
    corvane::testkit::run(send_document(bot, 5, "x", "a.txt"));
    corvane::testkit::run(send_document(bot, 5, "x", "a.txt"));
    const auto photo = logs->find("sendPhoto network error");
    ASSERT_EQ(photo.size(), 1u);
    EXPECT_EQ(photo[0].field("chat"), std::optional<std::string>("5"));
    // Two documents were sent, but one record is expected: the first send was dropped, the second
    // got a 400 reply, which is no network error.
    EXPECT_EQ(logs->count("sendDocument network error"), 1u);
    EXPECT_FALSE(token_logged());
}

}  // namespace
}  // namespace brenlow::telegram
