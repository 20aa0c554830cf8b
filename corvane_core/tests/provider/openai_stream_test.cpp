#include <gtest/gtest.h>

#include "corvane/provider/openai_provider.hpp"
#include "corvane/provider/openai_stream.hpp"
#include "corvane/util/json_parse.hpp"
#include "provider/chunk_scan.hpp"

using namespace corvane;
using nlohmann::json;

namespace {

// Feeds `chunks` and renders every item as a short text.
std::vector<std::string> read(const std::vector<std::string>& chunks, bool end_with_error = false,
                              bool body_ends = false, std::uint64_t max_line_bytes = config::kDefaultStreamLineBytes) {
    std::vector<std::string> out;
    openai::StreamReader reader(
        [&](StreamItem item) {
        if (auto* e = std::get_if<InferenceError>(&item)) {
            out.push_back("error:" + e->to_string());
            return;
        }
        auto& ev = std::get<StreamEvent>(item);
        if (auto* t = std::get_if<stream_event::Token>(&ev)) out.push_back("text:" + t->text);
        if (auto* c = std::get_if<stream_event::ToolCall>(&ev))
            out.push_back("call:" + c->call.id + "/" + c->call.name + "/" + c->call.arguments);
        if (auto* d = std::get_if<stream_event::Done>(&ev))
            out.push_back("done:" + std::to_string(d->usage.prompt_tokens) + "," +
                          std::to_string(d->usage.completion_tokens) + "," + std::to_string(d->usage.total_tokens) +
                          "," + std::to_string(d->usage.cached_tokens));
        },
        max_line_bytes);
    for (const auto& c : chunks) reader.feed(c);
    if (end_with_error) reader.fail("connection reset");
    if (body_ends) reader.end();
    return out;
}

std::string data(const json& j) { return "data: " + j.dump() + "\n"; }
json delta(json d, json finish = nullptr) {
    json choice = {{"delta", std::move(d)}};
    if (!finish.is_null()) choice["finish_reason"] = finish;
    return {{"choices", {choice}}};
}
json frag(json f) { return delta({{"tool_calls", {std::move(f)}}}); }

}  // namespace

TEST(OpenAiStream, ParseDataLine) {
    EXPECT_FALSE(openai::parse_data_line("data: [DONE]"));
    EXPECT_FALSE(openai::parse_data_line("  data: [DONE]\r"));
    EXPECT_FALSE(openai::parse_data_line("data:{\"a\":1}"));
    EXPECT_FALSE(openai::parse_data_line("event: x"));
    EXPECT_FALSE(openai::parse_data_line("data: {broken"));
    EXPECT_FALSE(openai::parse_data_line("data:"));
    EXPECT_EQ(*openai::parse_data_line("data: {\"a\":1}\r"), (json{{"a", 1}}));
}

TEST(OpenAiStream, ReaderCases) {
    json usage_final = delta(json::object(), "stop");
    usage_final["usage"] = {{"prompt_tokens", 120}, {"completion_tokens", 30}, {"prompt_tokens_details", {{"cached_tokens", 100}}}};
    json null_usage = delta({{"content", "a"}});
    null_usage["usage"] = nullptr;
    json figures = delta({{"content", "b"}});
    figures["usage"] = {{"prompt_tokens", 7}, {"completion_tokens", 3}, {"prompt_tokens_details", {{"cached_tokens", 2}}}};
    json reset = delta(json::object(), "stop");
    reset["usage"] = nullptr;
    std::string hello_crlf = "data: " + delta({{"content", "Hello"}}).dump() + "\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"usage with the stop chunk", {data(delta({{"content", "Hi"}})), data(usage_final)}, {"text:Hi", "done:120,30,150,100"}},
        {"usage only after the finish is never read",
         {data(delta({{"content", "x"}}, "stop")), data(json{{"usage", {{"prompt_tokens", 9}}}})},
         {"text:x", "done:0,0,0,0"}},
        {"null usage resets prompt and completion, keeps cached", {data(figures), data(reset)}, {"text:b", "done:0,0,0,2"}},
        {"length finish sends no usage", {data(delta({{"content", "x"}}, "length")), data(null_usage)}, {"text:x", "text:a"}},
        {"no finish at all", {data(delta({{"content", "x"}}))}, {"text:x"}},
        {"tool calls in index order",
         {data(frag({{"index", 1}, {"id", "b"}, {"function", {{"name", "second"}, {"arguments", "{\"y\""}}}})),
          data(frag({{"id", "a"}, {"function", {{"name", "first"}, {"arguments", "{"}}}})),
          data(frag({{"index", 0}, {"function", {{"arguments", "}"}}}})),
          data(frag({{"index", 1}, {"function", {{"arguments", ":2}"}}}})), data(delta(json::object(), "tool_calls"))},
         {"call:a/first/{}", "call:b/second/{\"y\":2}", "done:0,0,0,0"}},
        {"later id and name replace earlier ones",
         {data(frag({{"index", 0}, {"id", "old"}, {"function", {{"name", "n1"}}}})),
          data(frag({{"index", 0}, {"id", "new"}, {"function", {{"name", "n2"}}}})), data(delta(json::object(), "tool_calls"))},
         {"call:new/n2/", "done:0,0,0,0"}},
        {"fragments then stop send no call", {data(frag({{"id", "a"}, {"function", {{"name", "f"}}}})), data(delta(json::object(), "stop"))},
         {"done:0,0,0,0"}},
        {"call without name is dropped", {data(frag({{"id", "a"}})), data(delta(json::object(), "tool_calls"))}, {"done:0,0,0,0"}},
        {"DONE does not stop", {"data: [DONE]\n", data(delta({{"content", "after"}}))}, {"text:after"}},
        {"last line without line feed is not read", {"data: " + delta({{"content", "x"}}).dump()}, {}},
        {"CRLF line endings", {hello_crlf, "\r\n"}, {"text:Hello"}},
        {"chunk without delta ignores its finish", {data(json{{"choices", {{{"finish_reason", "stop"}}}}}), data(delta({{"content", "z"}}))},
         {"text:z"}},
        {"nothing after stop is read", {data(delta({{"content", "a"}}, "stop")) + data(delta({{"content", "b"}}))},
         {"text:a", "done:0,0,0,0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.chunks), c.items) << c.name;
}

// The end of the body: an answer is whole once a finish reason or "[DONE]"
// came; anything else that ends is a failure, not a short answer.
TEST(OpenAiStream, ABodyThatEndsBeforeTheAnswerIsWholeIsAnError) {
    const std::string cut = "error:provider error: the stream ended before the answer's finish reason";
    const std::string foreign = "error:provider error: the answer is not an event stream";
    json length_usage = delta(json::object(), "length");
    length_usage["usage"] = {{"prompt_tokens", 4}, {"completion_tokens", 2}};
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"finish reason stop", {data(delta({{"content", "a"}}, "stop"))}, {"text:a", "done:0,0,0,0"}},
        {"finish reason tool_calls",
         {data(frag({{"id", "c"}, {"function", {{"name", "f"}}}})), data(delta(json::object(), "tool_calls"))},
         {"call:c/f/", "done:0,0,0,0"}},
        {"finish reason length, then the end", {data(delta({{"content", "a"}})), data(length_usage)}, {"text:a"}},
        {"a finish reason other providers send", {data(delta({{"content", "a"}}, "content_filter"))}, {"text:a"}},
        {"DONE without a finish reason", {data(delta({{"content", "a"}})), "data: [DONE]\n\n"}, {"text:a"}},
        {"DONE as the body's last bytes", {data(delta({{"content", "a"}})), "data: [DONE]"}, {"text:a"}},
        {"text, then the end", {data(delta({{"content", "Partial answer then "}}))}, {"text:Partial answer then ", cut}},
        {"tool call fragments, then the end", {data(frag({{"id", "c"}, {"function", {{"name", "f"}}}}))}, {cut}},
        {"a finish reason without a delta does not count", {data(json{{"choices", {{{"finish_reason", "stop"}}}}})}, {cut}},
        {"the finish on a last line without a line feed", {"data: " + delta({{"content", "x"}}, "stop").dump()}, {cut}},
        {"an empty body", {}, {cut}},
        {"comments and events only", {": keep-alive\n\n", "event: ping\ndata: [oops\n\n"}, {cut}},
        {"an HTML page", {"<!DOCTYPE html>\n<html><body>Bad gateway</body></html>\n"}, {foreign}},
        {"garbage lines", {"garbage\n", "more garbage\n"}, {foreign}},
        {"garbage after some data", {data(delta({{"content", "a"}})), "<html>\n"}, {"text:a", cut}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.chunks, false, true), c.items) << c.name;
    // A transport failure is reported once, whatever the end says.
    EXPECT_EQ(read({data(delta({{"content", "x"}}))}, true, true),
              (std::vector<std::string>{"text:x", "error:provider error: stream error: connection reset"}));
}

TEST(OpenAiStream, Utf8SplitAcrossChunksAndInvalidBytes) {
    std::string line = data(delta({{"content", "Привет"}}));
    auto at = line.find("\xd0\x9f") + 1;  // inside the first letter
    EXPECT_EQ(read({line.substr(0, at), line.substr(at)}), std::vector<std::string>{"text:Привет"});
    EXPECT_EQ(read({data(delta({{"content", "x"}})), "dat"}, true),
              (std::vector<std::string>{"text:x", "error:provider error: stream error: connection reset"}));
}

TEST(OpenAiWire, MessagesForm) {
    Message with_calls = Message::assistant("");
    with_calls.tool_calls = std::vector<ToolCallRequest>{{"c1", "fetch", "{\"u\":1}"}};
    Message both = with_calls;
    both.content = "checking";
    Message user_with_calls = Message::user("");
    user_with_calls.tool_calls = with_calls.tool_calls;
    Message odd = Message::user("line\n\"quoted\" \\ tab\t bell\x07 bad\xff end é");
    std::string text;
    openai::append_messages_wire(text, {with_calls, both, Message::tool("c1", "result"), user_with_calls, odd});
    auto wire = Json::parse(text);
    ASSERT_EQ(wire.size(), 5u);
    EXPECT_EQ(to_json_text(wire[0]),
              R"({"role":"assistant","tool_calls":[{"function":{"arguments":"{\"u\":1}","name":"fetch"},"id":"c1","type":"function"}]})");
    EXPECT_EQ(wire[1]["content"], "checking");
    EXPECT_EQ(wire[1]["tool_calls"].size(), 1u);
    EXPECT_EQ(to_json_text(wire[2]), R"({"content":"result","role":"tool","tool_call_id":"c1"})");
    EXPECT_EQ(to_json_text(wire[3]), R"({"content":"","role":"user"})");
    // The text is the one the general JSON writer gives: escapes, the
    // replacement of invalid bytes, members in name order.
    EXPECT_EQ(text, "[" + to_json_text(wire[0]) + "," + to_json_text(wire[1]) + "," + to_json_text(wire[2]) + "," +
                        to_json_text(wire[3]) + "," + to_json_text(wire[4]) + "]");
    EXPECT_EQ(to_json_text(wire[4]),
              "{\"content\":\"line\\n\\\"quoted\\\" \\\\ tab\\t bell\\u0007 bad\xEF\xBF\xBD end é\",\"role\":\"user\"}");
    std::string empty;
    openai::append_messages_wire(empty, {});
    EXPECT_EQ(empty, "[]");
}

TEST(OpenAiWire, RequestBody) {
    InferenceRequest req;
    req.messages = {Message::user("hi")};
    req.max_tokens = 4096;
    EXPECT_EQ(openai::request_body(req, "m1", false),
              R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m1","stream":true})");
    req.temperature = 0.7f;
    req.tools = {ToolDefinition{"t", "does t", Json::parse(R"({"type":"object","properties":{}})"), std::nullopt}};
    EXPECT_EQ(openai::request_body(req, "m1", true),
              R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m1","stream":true,)"
              R"("temperature":0.699999988079071,"thinking":{"type":"disabled"},)"
              R"("tools":[{"function":{"description":"does t","name":"t","parameters":{"properties":{},"type":"object"}},"type":"function"}]})");
    req.temperature = std::numeric_limits<float>::quiet_NaN();
    req.tools.clear();
    EXPECT_EQ(openai::request_body(req, "m1", false).find("temperature"), std::string::npos);
}

// A conversation written where it is kept goes out as its messages would.
TEST(OpenAiWire, AWrittenHistoryGoesOutAsItsMessagesWould) {
    const std::vector<Message> lead = {Message::system("summary")};
    std::vector<Message> history = {Message::user("hi"), Message::assistant("caf\xC3\xA9 \"x\" bad\xFF"),
                                    Message::tool("c1", "result")};
    history[1].tool_calls = std::vector<ToolCallRequest>{{"c1", "fetch", "{\"u\":1}"}};
    const OpenAiProvider provider("key", "http://127.0.0.1:1", "m");
    InferenceRequest copied;
    copied.max_tokens = 7;
    copied.messages = lead;
    copied.messages.insert(copied.messages.end(), history.begin(), history.end());
    InferenceRequest written;
    written.max_tokens = 7;
    written.written = provider.write_history(lead, history);
    ASSERT_TRUE(written.written);
    EXPECT_EQ(written.written->count, 4u);
    EXPECT_EQ(openai::request_body(written, "m", false), openai::request_body(copied, "m", false));
    written.written = provider.write_history({}, {});
    EXPECT_EQ(openai::request_body(written, "m", false), R"({"max_tokens":7,"messages":[],"model":"m","stream":true})");
}

// A conversation whose written form its context keeps goes out as one
// written afresh, request after request.
TEST(OpenAiWire, AConversationWrittenWhereItIsKeptGoesOutAsWrittenAfresh) {
    const OpenAiProvider provider("key", "http://127.0.0.1:1", "m");
    const std::vector<Message> lead = {Message::system("summary")};
    Context context(TrimStrategy{TrimStrategy::DropOldest{}}, 1000);
    for (const auto& part : {std::span<const Message>(), std::span<const Message>(lead)}) {
        auto kept = provider.write_context(part, context);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->text, provider.write_history(part, context.messages)->text);
    }
    Message calling = Message::assistant("");
    calling.tool_calls = std::vector<ToolCallRequest>{{"c1", "fetch", "{\"u\":1}"}};
    for (const auto& m : {Message::system("be brief"), Message::user("caf\xC3\xA9 \"x\""), calling,
                          Message::tool("c1", "result"), Message::assistant("done\n")}) {
        context.push(m);
        for (const auto& part : {std::span<const Message>(), std::span<const Message>(lead)}) {
            auto kept = provider.write_context(part, context);
            ASSERT_TRUE(kept);
            const auto afresh = provider.write_history(part, context.messages);
            EXPECT_EQ(kept->text, afresh->text);
            EXPECT_EQ(kept->count, afresh->count);
        }
    }
}

// A tool goes out as its definition is written, members sorted at every
// level, without its interface hints; a text that is not UTF-8 keeps its
// replacement characters.
TEST(OpenAiWire, ToolsGoOutSortedAndWithoutTheirHints) {
    InferenceRequest req;
    req.max_tokens = 1;
    const Json params =
        Json::parse(R"({"type":"object","properties":{"z":{"type":"string","description":"x"},"a":{"type":"integer"}}})");
    req.tools = {
        ToolDefinition{"b", "bad \xFF", params, Json::parse(R"({"label":"B"})")},
        ToolDefinition{"a", "", Json::object(), std::nullopt},
    };
    EXPECT_EQ(openai::request_body(req, "m", false),
              "{\"max_tokens\":1,\"messages\":[],\"model\":\"m\",\"stream\":true,\"tools\":["
              "{\"function\":{\"description\":\"bad \xEF\xBF\xBD\",\"name\":\"b\",\"parameters\":{\"properties\":"
              "{\"a\":{\"type\":\"integer\"},\"z\":{\"description\":\"x\",\"type\":\"string\"}},\"type\":\"object\"}},"
              "\"type\":\"function\"},"
              "{\"function\":{\"description\":\"\",\"name\":\"a\",\"parameters\":{}},\"type\":\"function\"}]}");
}

// The common chunk is read in place; whatever that reading makes of a text,
// the JSON reader makes the same, and what it leaves aside goes to that reader.
TEST(OpenAiStream, TheCommonChunkReadsAsTheJsonReaderReadsIt) {
    struct Case {
        const char* json;
        bool in_place;
    };
    const Case cases[] = {
        {R"({"choices":[{"index":0,"delta":{"content":"w0 "}}]})", true},
        {R"({"id":"c-1","object":"chat.completion.chunk","created":1694268190,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"Hi \"you\"\n\t/\\"},"logprobs":null,"finish_reason":null}]})", true},
        {R"( { "choices" : [ { "delta" : { } , "finish_reason" : "stop" } , {"delta":{"content":"other"}} ] } )", true},
        {R"({"choices":[{"delta":{"content":null},"finish_reason":"length","x":[1,-2.5,true,false,{"y":[]}]}]})", true},
        {R"({"choices":[{"finish_reason":"stop"}]})", true},
        {R"({"choices":[]})", true},
        {R"({"choices":"none"})", true},
        {R"({"choices":[7,{"delta":{"content":"second"}}]})", true},
        {R"({"choices":[{"delta":"text","finish_reason":"stop"}]})", true},
        {R"({"choices":[{"delta":{"content":"\u00e9"}}]})", false},
        {R"({"choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":1}})", false},
        {R"({"choices":[{"delta":{"tool_calls":[]}}]})", false},
        {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false},
        {R"({"choices":[{"delta":{"content":"a"}}],"n":1e5})", false},
        {R"({"choices":[{"delta":{"content":"a"}}],"n":01})", false},
        {R"({"choices":[{"delta":{"content":"a"}}]} x)", false},
        {R"({"choices":[{"delta":{"content":"a"}}])", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"a\x01\"}}]}", false},
        {R"([1,2])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto fast = openai::scan_simple_chunk(c.json);
        EXPECT_EQ(fast.has_value(), c.in_place);
        if (!fast) continue;
        const json ref = json::parse(c.json, nullptr, false);
        ASSERT_FALSE(ref.is_discarded());
        std::string content;
        std::optional<std::string> finish;
        bool has_delta = false;
        if (ref.contains("choices") && ref["choices"].is_array() && !ref["choices"].empty() &&
            ref["choices"][0].is_object() && ref["choices"][0].contains("delta")) {
            has_delta = true;
            const auto& first = ref["choices"][0];
            const auto& d = first["delta"];
            if (d.is_object() && d.contains("content") && d["content"].is_string()) content = d["content"];
            if (first.contains("finish_reason") && first["finish_reason"].is_string()) finish = first["finish_reason"];
        }
        EXPECT_EQ(fast->has_delta, has_delta);
        EXPECT_EQ(fast->content, content);
        // Without a delta the reader takes nothing of the chunk, whatever the scan saw.
        EXPECT_EQ(fast->has_delta ? fast->finish_reason : std::nullopt, finish);
    }
    // Through the reader, both ways give the same items.
    EXPECT_EQ(read({"data: " + std::string(cases[1].json) + "\n", "data: {\"choices\":[{\"delta\":{\"content\":\"\\u00e9\"}}]}\n",
                    "data: " + std::string(cases[2].json) + "\n", "data: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n"}),
              (std::vector<std::string>{"text:Hi \"you\"\n\t/\\", "text:\u00e9", "done:0,0,0,0"}));
}

// A line longer than the limit stops the reader with the error as soon as
// one byte too many of it came, with or without its line feed, however the
// body is cut; a line of exactly the limit is read.
TEST(OpenAiStream, ALineLongerThanTheLimitFailsTheAnswer) {
    const std::string line = data(delta({{"content", "Hello"}}));  // ends with its line feed
    const std::uint64_t exact = line.size() - 1;
    const std::string too_long = "error:provider error: the model provider sent a stream line longer than ";
    const std::string tail(3 * exact, 'x');  // a line that never ends
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::uint64_t limit;
        std::vector<std::string> items;
    } cases[] = {
        {"a line of the limit", {line}, exact, {"text:Hello"}},
        {"a line one byte over", {line}, exact - 1, {too_long + std::to_string(exact - 1) + " bytes"}},
        {"its carriage return counts", {line.substr(0, exact) + "\r\n"}, exact, {too_long + std::to_string(exact) + " bytes"}},
        {"an open line of the limit waits", {line, tail.substr(0, exact)}, exact, {"text:Hello"}},
        {"an open line past the limit", {line, tail.substr(0, exact + 1)}, exact,
         {"text:Hello", too_long + std::to_string(exact) + " bytes"}},
        {"the limit's last byte, then the line feed", {line, tail.substr(0, exact), "\n", line}, exact,
         {"text:Hello", "text:Hello"}},
        {"the limit's last byte, then one more", {line, tail.substr(0, exact), "x\n", line}, exact,
         {"text:Hello", too_long + std::to_string(exact) + " bytes"}},
        {"lines after a failure are not read", {tail + "\n" + line}, exact, {too_long + std::to_string(exact) + " bytes"}},
        {"no limit", {line, tail + "\n", line}, 0, {"text:Hello", "text:Hello"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.chunks, false, false, c.limit), c.items) << c.name;

    // A long line fed byte by byte: the error comes once, with the byte past the limit.
    std::vector<std::string> items;
    std::size_t fed = 0;
    openai::StreamReader reader([&](StreamItem item) {
        if (auto* e = std::get_if<InferenceError>(&item)) items.push_back(std::to_string(fed) + ":" + e->to_string());
    }, 4096);
    const std::string endless(3 * 4096, 'x');
    for (char byte : endless) {
        ++fed;
        reader.feed(std::string_view(&byte, 1));
    }
    EXPECT_TRUE(reader.stopped());
    EXPECT_TRUE(reader.failed());
    reader.end();
    reader.fail("gone");
    EXPECT_EQ(items, std::vector<std::string>{
                         "4097:provider error: the model provider sent a stream line longer than 4096 bytes"});

    // An answer that ends at its finish has not failed.
    openai::StreamReader finished([](StreamItem) {});
    finished.feed(data(delta({{"content", "a"}}, "stop")));
    EXPECT_TRUE(finished.stopped());
    EXPECT_FALSE(finished.failed());
}

// A chunk nested past the bound of outside JSON is no chunk; the reader goes on.
TEST(OpenAiStream, AChunkNestedTooDeeplyIsNoChunk) {
    const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(openai::parse_data_line("data: " + deep));
    EXPECT_FALSE(openai::parse_data_line("data: [" + deep + "]"));
    const std::string deeper = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(read({"data: {\"x\":" + deeper + "}\n", data(delta({{"content", "a"}}, "stop"))}),
              (std::vector<std::string>{"text:a", "done:0,0,0,0"}));
}
