// Result blocks in a VK conversation: plain-text tables, the photo and
// document uploads in three steps against the fake VK API, and failures
// that skip one item.
#include <gtest/gtest.h>

#include "brenlow/vk/reply.hpp"
#include "support/fake_chat_server.hpp"
#include "support/test_support.hpp"
#include "vk/vk_fixture.hpp"

namespace brenlow::vk {
namespace {

using corvane::Json;
using corvane::api::Block;
using corvane::testkit::SiteReply;
using testing_support::FakeVkApi;
using testing_support::VkFixture;

// A column is given as key, label and alignment; without a label its key heads the column. The
// parts are moved in, so the caller's values are used up.
Block table_block(std::optional<std::string> title, std::vector<corvane::api::TableColumn> columns, std::vector<Json> rows) {
    Block::Table table;
    table.title = std::move(title);
    table.columns = std::move(columns);
    table.rows = std::move(rows);
    return Block{std::move(table)};
}

// The title is the one thing the tests vary, and it also steers the fake renderer: "broken" makes
// it fail.
Block chart_block(std::optional<std::string> title) {
    Block::Chart chart;
    chart.spec.title = std::move(title);
    chart.spec.labels = {"a"};
    return Block{std::move(chart)};
}

// The data is base64 text, as a file block carries it; decoding is left to the code under test.
Block file_block(std::string name, std::string data) { return Block{Block::File{std::move(name), "text/csv", std::move(data)}}; }

TEST(VkCells, CellAndFieldTexts) {
    // Null shows as a dash, so an empty cell still stands out between the separators. Strings go
    // without quotes, and lists and objects as compact JSON.
    EXPECT_EQ(cell_text(Json()), "—");
    EXPECT_EQ(cell_text(Json(true)), "true");
    EXPECT_EQ(cell_text(Json(false)), "false");
    EXPECT_EQ(cell_text(Json(1.5)), "1.5");
    EXPECT_EQ(cell_text(Json(-3)), "-3");
    EXPECT_EQ(cell_text(Json("Москва")), "Москва");
    EXPECT_EQ(cell_text(Json::parse(R"({"a":[1,"b"]})")), R"({"a":[1,"b"]})");

    // The fields of an upload reply go on as form fields, so the number 123 has to become text,
    // while "photo" is itself a string of JSON and must pass unchanged, without a second round of
    // quoting. A missing field, or a reply that is not an object, gives an empty string.
    const Json reply = Json::parse(R"({"server":123,"photo":"[{\"p\":1}]","hash":"h","list":[1]})");
    EXPECT_EQ(json_field_text(reply, "server"), "123");
    EXPECT_EQ(json_field_text(reply, "photo"), R"([{"p":1}])");
    EXPECT_EQ(json_field_text(reply, "list"), "[1]");
    EXPECT_EQ(json_field_text(reply, "missing"), "");
    EXPECT_EQ(json_field_text(Json::array({1}), "server"), "");
}

TEST(VkTables, PlainLinesWithoutSeparator) {
    // The first row has no "sum" and the last is not an object at all; both give dashes and keep
    // the number of cells. The alignment "right" leaves no trace in plain text.
    auto table = table_block("Продажи", {{"city", std::nullopt, "right"}, {"sum", "Сумма", std::nullopt}},
                             {Json{{"city", "Омск"}}, Json{{"city", "Тверь"}, {"sum", 12}}, Json(5)});
    EXPECT_EQ(table_to_text(std::get<Block::Table>(table.value)), "Продажи\ncity | Сумма\nОмск | —\nТверь | 12\n— | —");
    // Without columns there is nothing to show, even though there are two rows.
    auto untitled = table_block(std::nullopt, {}, {Json{{"a", 1}}, Json{{"a", 2}}});
    EXPECT_EQ(table_to_text(std::get<Block::Table>(untitled.value)), "");
    // An empty title takes no line of its own, and the space at the end of "x " is trimmed.
    auto titled_only = table_block(std::string(""), {{"a", std::nullopt, std::nullopt}}, {Json{{"a", "x "}}});
    EXPECT_EQ(table_to_text(std::get<Block::Table>(titled_only.value)), "a\nx");
}

// Replaces the chart renderer with one that notes each requested size and returns fixed bytes, so
// the tests need no fonts and can compare the photo's data exactly.
struct VkReplies : VkFixture {
    std::vector<std::string> renders;
    VkReplies() {
        bot->render_chart = [this](const corvane::api::ChartSpec& spec, std::uint32_t w,
                                   std::uint32_t h) -> corvane::Result<std::string, std::string> {
            renders.push_back(std::to_string(w) + "x" + std::to_string(h));
            if (spec.title == "broken") return corvane::Err{std::string("no fonts")};
            return std::string("\x89PNG-bytes");
        };
    }
    // Returns when the whole reply has gone out, so the checks after it need no waiting.
    void send(std::vector<Block> blocks) { corvane::testkit::run(send_vk_reply(*bot, 77, std::move(blocks))); }
};

// Eight blocks give five items. The "---" line, the failed chart without a title and the table
// without columns leave nothing to send and drop out; the others keep their order.
TEST_F(VkReplies, BlocksBecomeItemsInOrder) {
    std::vector<Block> blocks;
    blocks.push_back(Block{Block::Text{"## Итоги\n- **Цена:** 100"}});
    blocks.push_back(Block{Block::Text{"---"}});
    blocks.push_back(chart_block("Sales"));
    blocks.push_back(chart_block("broken"));
    blocks.push_back(chart_block(std::nullopt));
    blocks.push_back(table_block(std::nullopt, {}, {}));
    blocks.push_back(file_block("data.csv", "YSxiCjEsMgo="));
    // The same data without its closing "=": the decoder refuses it, and the file's name goes out
    // as text instead.
    blocks.push_back(file_block("bad.csv", "YSxiCjEsMgo"));
    // The initializer copies the present renderer before the assignment replaces it. Calling
    // bot->render_chart from inside the new function would make it call itself without end.
    bot->render_chart = [base = bot->render_chart](const corvane::api::ChartSpec& spec, std::uint32_t w,
                                                   std::uint32_t h) -> corvane::Result<std::string, std::string> {
        if (!spec.title) return corvane::Err{std::string("empty")};
        return base(spec, w, h);
    };
    const auto items = blocks_to_outgoing(*bot, std::move(blocks));
    EXPECT_EQ(items, (std::vector<VkOutgoing>{{VkOutgoing::Text{"Итоги\nЦена: 100"}},
                                              {VkOutgoing::Photo{"\x89PNG-bytes"}},
                                              {VkOutgoing::Text{"broken"}},
                                              {VkOutgoing::Document{"a,b\n1,2\n", "data.csv"}},
                                              {VkOutgoing::Text{"📄 bad.csv"}}}));
    // Two entries for three charts: the untitled one fails in the wrapper, before the renderer
    // that keeps the list is reached.
    EXPECT_EQ(renders, (std::vector<std::string>{"800x500", "800x500"}));
    const auto chart_failed = logs->find("chart render failed — falling back to caption");
    // Both failures are logged, also the one that had no caption to fall back to.
    ASSERT_EQ(chart_failed.size(), 2u);
    EXPECT_EQ(chart_failed[0].field("error"), std::optional<std::string>("no fonts"));
    const auto decode_failed = logs->find("file block base64 decode failed — falling back to text");
    ASSERT_EQ(decode_failed.size(), 1u);
    EXPECT_EQ(decode_failed[0].field("name"), std::optional<std::string>("bad.csv"));
    EXPECT_EQ(api.calls().size(), 0u);  // nothing is sent while converting
}

TEST_F(VkReplies, TextChartAndFileGoOutInOrderWithTheirUploads) {
    std::vector<Block> blocks;
    blocks.push_back(Block{Block::Text{"Смотрите [отчёт](https://r)"}});
    blocks.push_back(chart_block("Sales"));
    blocks.push_back(file_block("данные.csv", "YSxiCjEsMgo="));
    send(std::move(blocks));
    std::vector<std::string> methods;
    for (const auto& call : api.calls()) methods.push_back(call.method);
    // Nine calls: one for the text, then four each for the photo and the document, which need an
    // upload address, the upload, the save and the message that carries the reference. Each item
    // is finished before the next begins, and this keeps the order in the conversation.
    EXPECT_EQ(methods, (std::vector<std::string>{"messages.send", "photos.getMessagesUploadServer", "upload.photo",
                                                 "photos.saveMessagesPhoto", "messages.send",
                                                 "docs.getMessagesUploadServer", "upload.doc", "docs.save",
                                                 "messages.send"}));
    const auto calls = api.calls();
    EXPECT_EQ(calls[1].field("peer_id"), "77");
    const auto photo = calls[2].parts();
    ASSERT_EQ(photo.size(), 1u);
    EXPECT_EQ(photo[0].name, "photo");
    EXPECT_EQ(photo[0].filename, std::optional<std::string>("chart.png"));
    EXPECT_EQ(photo[0].content_type, std::optional<std::string>("image/png"));
    EXPECT_EQ(photo[0].data, "\x89PNG-bytes");
    // Kept in a variable, as both iterators below must come from the same vector. Just the last
    // three fields are compared, since the call has others ahead of them.
    const auto save = calls[3].fields();
    EXPECT_EQ(std::vector(save.end() - 3, save.end()),
              (testing_support::Pairs{{"server", "123"}, {"photo", R"([{"p":1}])"}, {"hash", "h1"}}));
    EXPECT_EQ(calls[5].fields().back(), (std::pair<std::string, std::string>{"type", "doc"}));
    const auto doc = calls[6].parts();
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0].name, "file");
    EXPECT_EQ(doc[0].filename, std::optional<std::string>("данные.csv"));
    EXPECT_EQ(doc[0].data, "a,b\n1,2\n");
    const auto doc_save = calls[7].fields();
    EXPECT_EQ(std::vector(doc_save.end() - 2, doc_save.end()),
              (testing_support::Pairs{{"file", "file-1"}, {"title", "данные.csv"}}));
    // Each pair is text and attachment: the photo goes without text, the document with its name.
    EXPECT_EQ(sent_to(77), (std::vector<std::pair<std::string, std::string>>{
                               {"Смотрите отчёт (https://r)", ""}, {"", "photo-42_7"}, {"данные.csv", "doc-42_8"}}));
}

// The reference is built from the first element of a list, or from the object under the name given
// by "type". An id that is missing, a string or beyond 64 signed bits counts as 0, so a wrong
// field gives "photo0_0" and not an error; an empty list, or an object without a type, is an
// error.
TEST_F(VkReplies, SaveRepliesGiveTheReference) {
    struct Case {
        const char* reply;
        std::string reference;  // empty: an error
    } cases[] = {
        {R"([{"owner_id":-42,"id":7}])", "photo-42_7"},
        {R"([{"owner_id":-42}])", "photo-42_0"},
        {R"([{"owner_id":"5","id":9223372036854775808}])", "photo0_0"},
        {R"([])", ""},
        {R"({"owner_id":1,"id":2})", ""},
        {R"({"type":"photo","photo":{"owner_id":3,"id":4}})", "photo3_4"},
    };
    for (const auto& c : cases) {
        // Scripted anew in each round, because a scripted reply is used up by one call.
        api.script("photos.saveMessagesPhoto", {FakeVkApi::response(Json::parse(c.reply))});
        auto reference = corvane::testkit::run(upload_photo(*bot, 77, "png"));
        if (c.reference.empty()) {
            ASSERT_FALSE(reference) << c.reply;
            EXPECT_EQ(reference.error(), "photos.saveMessagesPhoto: empty response");
        } else {
            ASSERT_TRUE(reference) << c.reply << ": " << reference.error();
            EXPECT_EQ(*reference, c.reference);
        }
    }
    // The current API's docs.save answer: one object that names its kind.
    api.script("docs.save", {FakeVkApi::response(Json::parse(R"({"type":"doc","doc":{"owner_id":-42,"id":11}})"))});
    auto doc = corvane::testkit::run(upload_doc(*bot, 77, "x", "a.txt"));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(*doc, "doc-42_11");
}

// Each round breaks a different step of the photo upload and puts a text behind the chart. Exactly
// one message more than before must arrive, that text: the failed photo is skipped without a
// substitute, and the reply goes on.
TEST_F(VkReplies, EachUploadFailureIsLoggedAndSkipped) {
    struct Case {
        const char* name;
        std::string method;
        SiteReply reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"api error", "photos.getMessagesUploadServer",
         FakeVkApi::json(R"({"error":{"error_code":100,"error_msg":"One of the parameters specified was missing"}})"),
         "photos.getMessagesUploadServer error 100: One of the parameters specified was missing"},
        {"no upload_url", "photos.getMessagesUploadServer", FakeVkApi::response(Json{{"upload_url", 5}}),
         "photos.getMessagesUploadServer: no upload_url"},
        {"upload not JSON", "upload.photo", SiteReply{200, {}, "<html>"}, "upload reply is not JSON"},
        {"save error", "photos.saveMessagesPhoto",
         FakeVkApi::json(R"({"error":{"error_code":121,"error_msg":"Invalid hash"}})"),
         "photos.saveMessagesPhoto error 121: Invalid hash"},
    };
    for (const auto& c : cases) {
        api.script(c.method, {c.reply});
        std::vector<Block> blocks;
        blocks.push_back(chart_block("Sales"));
        blocks.push_back(Block{Block::Text{"after"}});
        // The fixture lives through the whole loop and its record of sent messages grows, so each
        // round compares with the count it started from.
        const std::size_t before = sent_to(77).size();
        send(std::move(blocks));
        const auto sent = sent_to(77);
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        EXPECT_EQ(sent.back().first, "after") << c.name;
        const auto failed = logs->find("photo upload failed");
        ASSERT_FALSE(failed.empty()) << c.name;
        // The log grows in the same way, so the last record is the one of this round. Its error
        // names the step that failed.
        EXPECT_EQ(failed.back().field("error"), std::optional<std::string>(c.error)) << c.name;
        EXPECT_EQ(failed.back().field("peer"), std::optional<std::string>("77"));
    }
    // An answer without an address ends the document's upload at the first step.
    api.script("docs.getMessagesUploadServer", {FakeVkApi::response(Json::object())});
    std::vector<Block> blocks;
    blocks.push_back(file_block("a.csv", "YQ=="));
    send(std::move(blocks));
    const auto failed = logs->find("doc upload failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), std::optional<std::string>("docs.getMessagesUploadServer: no upload_url"));
    // The upload address refuses the connection.
    api.script("docs.getMessagesUploadServer",
               {FakeVkApi::response(Json{{"upload_url", "http://127.0.0.1:" + std::to_string(corvane::testkit::refused_port()) + "/u"}})});
    std::vector<Block> more;
    more.push_back(file_block("a.csv", "YQ=="));
    send(std::move(more));
    // Two in all: the missing address above and the refused connection here.
    EXPECT_EQ(logs->count("doc upload failed"), 2u);
    // Both documents failed before the save step, so it was not called.
    EXPECT_EQ(api.count("docs.save"), 0u);
}

}  // namespace
}  // namespace brenlow::vk
