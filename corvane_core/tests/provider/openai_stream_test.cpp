/*
 * Feeds hand-built event-stream bodies to the stream reader and checks each item that comes out,
 * then checks the request text that goes the other way. A reader takes pieces of a body through
 * feed, may be told of a failure or of the body's end, and hands its items to a callback; most
 * tests turn those items into short strings and compare whole lists, so an extra, missing or
 * reordered item shows at once. The helpers build chunks as JSON and write them as data lines, and
 * tables of cases hold the pieces beside the expected items. The wire tests compare complete
 * request bodies as text, which also fixes member order and escapes.
 */
#include <gtest/gtest.h>

#include "corvane/provider/openai_provider.hpp"
#include "corvane/provider/openai_stream.hpp"
#include "corvane/util/json_parse.hpp"
#include "provider/chunk_scan.hpp"

using namespace corvane;
using nlohmann::json;

namespace {

// One item as a short text: "text:", "refusal:", "call:id/name/arguments",
// "done:prompt,completion,total,cached" (an estimate as "done:estimated";
// an answer cut or filtered adds ",length" or ",content_filter"), "error:".
std::string render(const StreamItem& item) {
    // An item is either an error or an event, so the error is tried first and what remains must be
    // an event.
    if (auto* e = std::get_if<InferenceError>(&item)) return "error:" + e->to_string();
    auto& ev = std::get<StreamEvent>(item);
    // The parentheses matter: + binds tighter than ?:, so without them a refusal would render as
    // its bare prefix and lose its text.
    if (auto* t = std::get_if<stream_event::Token>(&ev)) return (t->refusal ? "refusal:" : "text:") + t->text;
    if (auto* c = std::get_if<stream_event::ToolCall>(&ev))
        return "call:" + c->call.id + "/" + c->call.name + "/" + c->call.arguments;
    // Done is taken as the last kind of event. std::get throws on another one, so a new kind of
    // event stops a test here instead of being rendered as something it is not.
    const auto& d = std::get<stream_event::Done>(ev);
    // An estimate is rendered without its figures, so the case tables do not depend on byte
    // counts; the arithmetic of the estimate has its own checks further down. Reported usage of
    // 120 and 30 with 100 cached reads "done:120,30,150,100".
    std::string out = d.usage.estimated
                          ? std::string("done:estimated")
                          : "done:" + std::to_string(d.usage.prompt_tokens) + "," +
                                std::to_string(d.usage.completion_tokens) + "," +
                                std::to_string(d.usage.total_tokens) + "," + std::to_string(d.usage.cached_tokens);
    if (d.end != AnswerEnd::Whole) out += "," + std::string(answer_end_word(d.end));
    return out;
}

// Feeds `chunks` and renders every item as a short text.
std::vector<std::string> read(const std::vector<std::string>& chunks, bool end_with_error = false,
                              bool body_ends = false, std::uint64_t max_line_bytes = config::kDefaultStreamLineBytes) {
    // The callback writes into this list by reference, and the reader is gone before the list is
    // returned. With both flags set, fail comes before end, so a case can show that the end adds
    // nothing to a failure already told. With neither, the body stays open and the list holds just
    // what feeding produced.
    std::vector<std::string> out;
    openai::StreamReader reader([&](StreamItem item) { out.push_back(render(item)); },
                                openai::ReaderOptions{max_line_bytes});
    for (const auto& c : chunks) reader.feed(c);
    if (end_with_error) reader.fail("connection reset");
    if (body_ends) reader.end();
    return out;
}

// Ends with the blank line that closes an event, unlike the lines data() writes.
const std::string kDone = "data: [DONE]\n\n";

// Writes one data line with a single line feed and no blank line after it. Cases built from it
// alone therefore also show that a line holding a complete chunk is handled at once, without
// waiting for the event to close.
std::string data(const json& j) { return "data: " + j.dump() + "\n"; }
// Builds a chunk with one choice. A null finish leaves the member out altogether instead of
// writing a null, so delta({{"content", "a"}}) gives {"choices":[{"delta":{"content":"a"}}]}.
json delta(json d, json finish = nullptr) {
    json choice = {{"delta", std::move(d)}};
    if (!finish.is_null()) choice["finish_reason"] = finish;
    // The inner braces around choice make the one-element array that "choices" has to be.
    return {{"choices", {choice}}};
}
// Wraps one tool call fragment in the array a delta carries. The fragment's index is left to the
// caller, as some cases need it absent.
json frag(json f) { return delta({{"tool_calls", {std::move(f)}}}); }

}  // namespace

// The result is empty for whatever yields no chunk: the end mark, another field, broken JSON, an
// empty value. "database:" shows that the colon must follow the field's name directly, and the
// lines with "\r" that a trailing carriage return is not part of the value.
TEST(OpenAiStream, ParseDataLine) {
    EXPECT_FALSE(openai::parse_data_line("data: [DONE]"));
    EXPECT_FALSE(openai::parse_data_line("  data: [DONE]\r"));
    EXPECT_FALSE(openai::parse_data_line("data:[DONE]"));
    EXPECT_FALSE(openai::parse_data_line("event: x"));
    EXPECT_FALSE(openai::parse_data_line("data: {broken"));
    EXPECT_FALSE(openai::parse_data_line("data:"));
    EXPECT_FALSE(openai::parse_data_line("database: {\"a\":1}"));
    EXPECT_EQ(*openai::parse_data_line("data: {\"a\":1}\r"), (json{{"a", 1}}));
    // The space after the colon is optional, as the event-stream format has it.
    EXPECT_EQ(*openai::parse_data_line("data:{\"a\":1}"), (json{{"a", 1}}));
}

// The body is left open in these cases, so a Done can come from "[DONE]" alone. That is why a
// finish reason with nothing after it yields its text and no Done: usage or an error may still
// follow.
TEST(OpenAiStream, ReaderCases) {
    // Usage in the same chunk as the finish reason; the total of 150 is not in the chunk but is
    // the sum of 120 and 30.
    json usage_final = delta(json::object(), "stop");
    usage_final["usage"] = {{"prompt_tokens", 120}, {"completion_tokens", 30}, {"prompt_tokens_details", {{"cached_tokens", 100}}}};
    // Some services send "usage": null in each chunk before the last. Such a null must not count
    // as a report: the case that uses this chunk still ends with an estimate.
    json null_usage = delta({{"content", "a"}});
    null_usage["usage"] = nullptr;
    // Figures followed by the null usage of the next chunk: 7 and 3 with 2 cached must survive as
    // "done:7,3,10,2".
    json figures = delta({{"content", "b"}});
    figures["usage"] = {{"prompt_tokens", 7}, {"completion_tokens", 3}, {"prompt_tokens_details", {{"cached_tokens", 2}}}};
    json reset = delta(json::object(), "stop");
    reset["usage"] = nullptr;
    // Written by hand because data() ends its lines with a bare line feed.
    std::string hello_crlf = "data: " + delta({{"content", "Hello"}}).dump() + "\r\n";
    // Tool calls are gathered by index and handed on when the answer ends. In the index order case
    // a fragment without an index counts as index 0, so "{" and the later "}" join to "{}" for
    // call a, while index 1 joins to {"y":2}; a comes out first although b arrived first.
    // Arguments are appended, whereas a later id or name replaces the earlier one unless it is
    // empty. An answer cut by "length" drops its calls, since their arguments may be half written.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"usage with the stop chunk", {data(delta({{"content", "Hi"}})), data(usage_final), kDone},
         {"text:Hi", "done:120,30,150,100"}},
        {"usage after the finish counts",
         {data(delta({{"content", "x"}}, "stop")), data(json{{"choices", json::array()}, {"usage", {{"prompt_tokens", 9}}}}), kDone},
         {"text:x", "done:9,0,9,0"}},
        {"a null usage changes nothing", {data(figures), data(reset), kDone}, {"text:b", "done:7,3,10,2"}},
        {"a finish waits for the end of the answer", {data(delta({{"content", "x"}}, "stop"))}, {"text:x"}},
        {"length is a cut answer", {data(delta({{"content", "x"}}, "length")), data(null_usage), kDone},
         {"text:x", "text:a", "done:estimated,length"}},
        {"no finish at all", {data(delta({{"content", "x"}}))}, {"text:x"}},
        {"tool calls in index order",
         {data(frag({{"index", 1}, {"id", "b"}, {"function", {{"name", "second"}, {"arguments", "{\"y\""}}}})),
          data(frag({{"id", "a"}, {"function", {{"name", "first"}, {"arguments", "{"}}}})),
          data(frag({{"index", 0}, {"function", {{"arguments", "}"}}}})),
          data(frag({{"index", 1}, {"function", {{"arguments", ":2}"}}}})), data(delta(json::object(), "tool_calls")), kDone},
         {"call:a/first/{}", "call:b/second/{\"y\":2}", "done:estimated"}},
        {"later id and name replace earlier ones",
         {data(frag({{"index", 0}, {"id", "old"}, {"function", {{"name", "n1"}}}})),
          data(frag({{"index", 0}, {"id", "new"}, {"function", {{"name", "n2"}}}})), data(delta(json::object(), "tool_calls")),
          kDone},
         {"call:new/n2/", "done:estimated"}},
        {"empty texts in later fragments wipe nothing",
         {data(frag({{"index", 0}, {"id", "call_1"}, {"type", "function"}, {"function", {{"name", "fetch"}, {"arguments", ""}}}})),
          data(frag({{"index", 0}, {"id", ""}, {"type", ""}, {"function", {{"name", ""}, {"arguments", "{\"u\":1}"}}}})),
          data(delta(json::object(), "tool_calls")), kDone},
         {"call:call_1/fetch/{\"u\":1}", "done:estimated"}},
        {"calls run when the answer ends with stop",
         {data(frag({{"id", "a"}, {"function", {{"name", "f"}}}})), data(delta(json::object(), "stop")), kDone},
         {"call:a/f/", "done:estimated"}},
        {"a call without a name is handed on, to be told", {data(frag({{"id", "a"}})), data(delta(json::object(), "tool_calls")), kDone},
         {"call:a//", "done:estimated"}},
        {"a call without an id gets one", {data(frag({{"function", {{"name", "f"}, {"arguments", "{}"}}}})), kDone},
         {"call:call_0/f/{}", "done:estimated"}},
        {"calls of a cut answer do not run",
         {data(frag({{"id", "a"}, {"function", {{"name", "f"}, {"arguments", "{\"q\":"}}}})), data(delta(json::object(), "length")), kDone},
         {"done:estimated,length"}},
        {"DONE ends the answer", {"data: [DONE]\n", data(delta({{"content", "after"}}))}, {"done:estimated"}},
        {"last line without line feed is not read", {"data: " + delta({{"content", "x"}}).dump()}, {}},
        {"CRLF line endings", {hello_crlf, "\r\n"}, {"text:Hello"}},
        {"chunk without delta ignores its finish",
         {data(json{{"choices", {{{"finish_reason", "stop"}}}}}), data(delta({{"content", "z"}}))}, {"text:z"}},
        {"nothing after DONE is read", {data(delta({{"content", "a"}}, "stop")) + kDone + data(delta({{"content", "b"}}))},
         {"text:a", "done:estimated"}},
        {"the first finish reason is the answer's",
         {data(delta({{"content", "a"}}, "length")), data(delta(json::object(), "stop")), kDone}, {"text:a", "done:estimated,length"}},
        {"content_filter is a filtered answer", {data(delta({{"content", ""}}, "content_filter")), kDone},
         {"done:estimated,content_filter"}},
        {"a refusal", {data(delta({{"content", nullptr}, {"refusal", "I'm sorry"}})), data(delta({{"refusal", ", no."}}, "stop")), kDone},
         {"refusal:I'm sorry", "refusal:, no.", "done:estimated"}},
    };
    // The name is printed on a mismatch, as the line number is the same for the whole table.
    for (const auto& c : cases) EXPECT_EQ(read(c.chunks), c.items) << c.name;
}

// The end of the body: an answer is whole once a finish reason or "[DONE]"
// came; anything else that ends is a failure, not a short answer.
TEST(OpenAiStream, ABodyThatEndsBeforeTheAnswerIsWholeIsAnError) {
    // Two messages for two situations: a stream that broke off, and a body that was no event
    // stream at all. The second is expected where the lines hold neither a field nor a comment and
    // nothing recognisable came before; an empty body counts as broken off.
    const std::string cut = "error:provider error: the stream ended before the answer's finish reason";
    const std::string foreign = "error:provider error: the answer is not an event stream";
    // Figures without cached tokens, in the chunk that also carries the finish: they render as 4,
    // 2, their sum 6 and 0 cached, then the cut answer's word.
    json length_usage = delta(json::object(), "length");
    length_usage["usage"] = {{"prompt_tokens", 4}, {"completion_tokens", 2}};
    // The last line without a line feed is treated in two ways. "data: [DONE]" as the final bytes
    // still completes the answer, but a chunk there is not read, so neither its text nor its
    // finish reason counts and the answer ends as broken off. Tool call fragments without a finish
    // are not handed on either, as nothing says that they are complete.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"finish reason stop", {data(delta({{"content", "a"}}, "stop"))}, {"text:a", "done:estimated"}},
        {"finish reason tool_calls",
         {data(frag({{"id", "c"}, {"function", {{"name", "f"}}}})), data(delta(json::object(), "tool_calls"))},
         {"call:c/f/", "done:estimated"}},
        {"finish reason length, then the end", {data(delta({{"content", "a"}})), data(length_usage)}, {"text:a", "done:4,2,6,0,length"}},
        {"content_filter, then the end", {data(delta({{"content", "a"}}, "content_filter"))}, {"text:a", "done:estimated,content_filter"}},
        {"DONE without a finish reason", {data(delta({{"content", "a"}})), "data: [DONE]\n\n"}, {"text:a", "done:estimated"}},
        {"DONE as the body's last bytes", {data(delta({{"content", "a"}})), "data: [DONE]"}, {"text:a", "done:estimated"}},
        {"DONE without its space as the body's last bytes", {data(delta({{"content", "a"}})), "data:[DONE]"}, {"text:a", "done:estimated"}},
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
    // The third argument tells the reader that the body ended, which is what turns a waiting
    // finish reason into a Done and an unfinished answer into an error.
    for (const auto& c : cases) EXPECT_EQ(read(c.chunks, false, true), c.items) << c.name;
    // A transport failure is reported once, whatever the end says.
    EXPECT_EQ(read({data(delta({{"content", "x"}}))}, true, true),
              (std::vector<std::string>{"text:x", "error:provider error: stream error: connection reset"}));
    // After the finish reason the answer is over: a body that then fails (or
    // goes silent) ends it as its end would.
    EXPECT_EQ(read({data(delta({{"content", "x"}}, "stop"))}, true, true), (std::vector<std::string>{"text:x", "done:estimated"}));
}

// The event-stream format's own rules: a field's one optional space, the
// fields that carry no chunk, comments, CR, LF and CRLF line ends (also
// across pieces), data over several lines of one event, a byte order mark.
TEST(OpenAiStream, TheBodyIsReadAsAnEventStream) {
    // Bare JSON without the field name or a line end, so that each case can write its own framing
    // around it.
    const std::string hi = delta({{"content", "Hi"}}).dump();
    const std::string stop = delta(json::object(), "stop").dump();
    // Data lines are joined only while they do not yet make a chunk: {"choices":[{"delta": waits
    // for the next line, while two lines of one event that are each complete JSON are read as two
    // chunks. The byte order mark comes in two pieces, so it has to be recognised across feeds.
    // Its literal is also split before "data", because a hex escape takes in all hex digits that
    // follow and would swallow the d and the a.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"data without its space", {"data:" + hi + "\n\n", "data:" + stop + "\n\ndata:[DONE]\n\n"}, {"text:Hi", "done:estimated"}},
        {"a value that begins with more spaces", {"data:   " + hi + "\n\n", kDone}, {"text:Hi", "done:estimated"}},
        {"event, id and retry fields",
         {"retry: 3000\n\n", "id: 1\nevent: message\ndata: " + hi + "\n\n", "id: 2\ndata: " + stop + "\n\n", kDone},
         {"text:Hi", "done:estimated"}},
        {"comments", {": OPENROUTER PROCESSING\n\n", ":\n", "data: " + hi + "\n\n", kDone}, {"text:Hi", "done:estimated"}},
        {"CR line ends", {"data: " + hi + "\r\rdata: [DONE]\r\r"}, {"text:Hi", "done:estimated"}},
        {"CRLF cut between its CR and LF", {"data: " + hi + "\r", "\n\r", "\ndata: [DONE]\r\n\r\n"}, {"text:Hi", "done:estimated"}},
        {"one chunk over two data lines",
         {"data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"Hi\"}}]}\n\n", kDone}, {"text:Hi", "done:estimated"}},
        {"an event's data over two lines that are each JSON", {"data: " + hi + "\ndata: " + stop + "\n\n", kDone},
         {"text:Hi", "done:estimated"}},
        {"a byte order mark", {"\xEF\xBB", "\xBF" "data: " + hi + "\n\n", kDone}, {"text:Hi", "done:estimated"}},
        {"a field without a colon", {"data\n\n", "data: " + hi + "\n\n", kDone}, {"text:Hi", "done:estimated"}},
        {"spaces before a field", {"  data: " + hi + "\n\n", kDone}, {"text:Hi", "done:estimated"}},
    };
    // The check after this loop needs the lines to be counted together: without their line feeds
    // they are 11, 46 and 46 bytes long, each under the limit of 64, but 103 in all.
    for (const auto& c : cases) EXPECT_EQ(read(c.chunks), c.items) << c.name;
    // Pending data lines of one event are bounded as a line is.
    EXPECT_EQ(read({"data: {\"a\":\n", "data: " + std::string(40, 'x') + "\n", "data: " + std::string(40, 'x') + "\n"}, false, false, 64),
              (std::vector<std::string>{"error:provider error: the model provider sent a stream line longer than 64 bytes"}));
}

// A service's error inside its answer stream fails the answer with its own
// words: a chunk's "error" member (first, or after finish chunks), an event
// named "error", a field named "error" (llama.cpp's server), a finish
// reason "error"; the text that came before stays sent.
TEST(OpenAiStream, AnErrorInTheStreamFailsTheAnswer) {
    // The service's own message follows this prefix, then its code in parentheses if there is one.
    // The code may be a number or a text, and a null code adds nothing; the error's "type" is not
    // shown.
    const std::string reported = "error:provider error: the model provider reported an error: ";
    // The error after finish chunks shows why a finish reason must not end the answer by itself:
    // two chunks say "length", then the error arrives and replaces the Done that would have come.
    // A "[DONE]" behind an error adds no item. An error's data need not be JSON: the plain text
    // "overloaded" is used as the message.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"an error chunk first",
         {data(json{{"error", {{"message", "The server had an error while processing your request."}, {"type", "server_error"},
                               {"param", nullptr}, {"code", nullptr}}}}),
          kDone},
         {reported + "The server had an error while processing your request."}},
        {"an error after finish chunks",
         {data(delta({{"content", "Part"}}, "length")), data(delta(json::object(), "length")),
          data(json{{"error", {{"code", 400}, {"message", "Token limit reached"}}},
                    {"choices", {{{"index", 0}, {"delta", {{"content", ""}}}, {"finish_reason", "error"}}}}}),
          kDone},
         {"text:Part", reported + "Token limit reached (400)"}},
        {"an event named error",
         {"data: " + delta({{"role", "assistant"}}).dump() + "\n\n",
          "event: error\ndata: {\"error\":{\"message\":\"Failed to call a function.\",\"code\":\"tool_use_failed\"}}\n\n"},
         {reported + "Failed to call a function. (tool_use_failed)"}},
        {"an event named error with a plain text", {"event: error\ndata: overloaded\n\n"}, {reported + "overloaded"}},
        {"an error field", {"error: {\"code\":500,\"message\":\"context shift is disabled\",\"type\":\"server_error\"}\n\n", kDone},
         {reported + "context shift is disabled (500)"}},
        {"an error text", {data(json{{"error", "Internal server error"}}), kDone}, {reported + "Internal server error"}},
        {"a finish reason error", {data(delta({{"content", "a"}}, "error")), kDone},
         {"text:a", reported + "the answer ended with the finish reason \"error\""}},
        {"a null error is none", {data(json{{"error", nullptr}, {"choices", {{{"delta", {{"content", "ok"}}}}}}}), kDone},
         {"text:ok", "done:estimated"}},
    };
    // The body is ended here too, so each case also checks that the end adds no second error to
    // the one reported.
    for (const auto& c : cases) EXPECT_EQ(read(c.chunks, false, true), c.items) << c.name;
    // The provider's words are bounded.
    const auto long_error = read({data(json{{"error", {{"message", std::string(5000, 'e')}}}})});
    // Stops the test before long_error[0] would read from an empty list.
    ASSERT_EQ(long_error.size(), 1u);
    // Leaves room for the prefix, while a message passed on whole would be over 5000 bytes.
    EXPECT_LT(long_error[0].size(), 700u);
}

// Usage from whichever chunk carries it, in the forms services send its
// cached prompt tokens; an answer without any is estimated from the bytes
// of the request and of what came.
TEST(OpenAiStream, UsageInEveryFormAndTheEstimateWithout) {
    // Puts the given usage into a chunk that also finishes the answer, so that one line and the
    // end mark make a complete case.
    auto with_usage = [](json usage) {
        json chunk = delta(json::object(), "stop");
        chunk["usage"] = std::move(usage);
        return data(chunk);
    };
    // The usage sits inside the "x_groq" member and not at the top of the chunk, where the other
    // cases have it.
    json groq_last = delta(json::object(), "stop");
    groq_last["x_groq"] = {{"id", "req_01"}, {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 8}}}};
    // The cached count is looked for under several names, and the total is computed: 3 and 4 give
    // 7 although the chunk claims 99. Reports are not added up: 30 and 10 after 3 and 1 give
    // "done:30,10,40,0", because a service may repeat running figures that already include the
    // earlier ones.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    } cases[] = {
        {"prompt_tokens_details", {with_usage({{"prompt_tokens", 50}, {"completion_tokens", 5}, {"prompt_tokens_details", {{"cached_tokens", 32}}}}), kDone},
         {"done:50,5,55,32"}},
        {"prompt_cache_hit_tokens",
         {with_usage({{"prompt_tokens", 50}, {"completion_tokens", 5}, {"prompt_cache_hit_tokens", 48}, {"prompt_cache_miss_tokens", 2}}), kDone},
         {"done:50,5,55,48"}},
        {"cached_tokens of the usage", {with_usage({{"prompt_tokens", 50}, {"completion_tokens", 5}, {"cached_tokens", 16}}), kDone},
         {"done:50,5,55,16"}},
        {"x_groq", {data(groq_last), kDone}, {"done:40,8,48,0"}},
        {"total_tokens is the sum", {with_usage({{"prompt_tokens", 3}, {"completion_tokens", 4}, {"total_tokens", 99}}), kDone}, {"done:3,4,7,0"}},
        {"a later report replaces an earlier one",
         {with_usage({{"prompt_tokens", 3}, {"completion_tokens", 1}}),
          data(json{{"choices", json::array()}, {"usage", {{"prompt_tokens", 30}, {"completion_tokens", 10}}}}), kDone},
         {"done:30,10,40,0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.chunks), c.items) << c.name;

    // The estimate: 4 bytes a token, rounded up, of the request and of the
    // text, reasoning and tool calls that came; at least one each.
    EXPECT_EQ(openai::estimated_usage(0, 0), (AnswerUsage{1, 1, 2, 0, 0, true}));
    // 401 bytes are 100.25 tokens and round up to 101; 8 bytes are exactly 2; the total is 103.
    EXPECT_EQ(openai::estimated_usage(401, 8), (AnswerUsage{101, 2, 103, 0, 0, true}));
    std::vector<AnswerUsage> done;
    // This reader is built directly because the estimate's figures are needed, which render leaves
    // out, along with options that read does not set: think tags on and a request of 1000 bytes.
    openai::StreamReader reader(
        [&](StreamItem item) {
            if (auto* ev = std::get_if<StreamEvent>(&item))
                if (auto* d = std::get_if<stream_event::Done>(ev)) done.push_back(d->usage);
        },
        openai::ReaderOptions{config::kDefaultStreamLineBytes, true, 1000});
    reader.feed(data(delta({{"reasoning_content", "12345678"}})));   // 8 bytes
    reader.feed(data(delta({{"content", "<think>abcd</think>efgh"}})));  // 4 of reasoning, 4 of text
    reader.feed(data(frag({{"id", "c"}, {"function", {{"name", "tool"}, {"arguments", "{\"a\":1}"}}}})));  // 4 + 7
    reader.feed(data(delta(json::object(), "tool_calls")) + kDone);
    // Must hold before done[0] is read. It also shows that the finish chunk and the end mark
    // together give one Done, not two.
    ASSERT_EQ(done.size(), 1u);
    // The bytes add up to 27, so the expected usage is 250 for the request, 7 for the answer and
    // 257 in total. The think tags do not count: their 15 bytes would make 42 and so 11 tokens.
    EXPECT_EQ(done[0], openai::estimated_usage(1000, 8 + 4 + 4 + 4 + 7));
}

// A leading think block is reasoning, however its tags are cut; a block
// that does not lead, or with the setting off, is the answer's text.
TEST(OpenAiStream, ALeadingThinkBlockIsReasoning) {
    // Sends each text as a chunk of its own and returns the answer's text joined together, so the
    // cases fix what is shown and not how it is divided into tokens. Reasoning does not arrive as
    // a Token and so is missing from the result. An error item would make std::get throw and fail
    // the test.
    auto pieces = [](std::vector<std::string> texts, bool think_tags = true) {
        std::string shown;
        bool done = false;
        openai::StreamReader reader(
            [&](StreamItem item) {
                auto& ev = std::get<StreamEvent>(item);
                if (auto* t = std::get_if<stream_event::Token>(&ev)) shown += t->text;
                if (std::holds_alternative<stream_event::Done>(ev)) done = true;
            },
            openai::ReaderOptions{config::kDefaultStreamLineBytes, think_tags});
        for (const auto& t : texts) reader.feed(data(delta({{"content", t}})));
        reader.feed(data(delta(json::object(), "stop")) + kDone);
        // A non-fatal check, as googletest allows its ASSERT forms only in functions that return
        // void.
        EXPECT_TRUE(done);
        return shown;
    };
    // The white space between the closing tag and the answer goes with the block; otherwise each
    // such answer would begin with blank lines.
    EXPECT_EQ(pieces({"<think>\nthe user greets\n</think>\n\nHello!"}), "Hello!");
    // Both tags are cut across chunks, so the reader has to hold back a possible beginning of a
    // tag until the next piece decides. The blank lines after the block arrive in a chunk of their
    // own and are still dropped.
    EXPECT_EQ(pieces({"<thi", "nk>\nOkay", ", the user", " greeted.\n</th", "ink>", "\n\n", "Hello", "!"}), "Hello!");
    // White space before the opening tag does not stop the block from leading, and it is dropped
    // with it.
    EXPECT_EQ(pieces({"\n", "  <think>x</think>", "Hi"}), "Hi");
    EXPECT_EQ(pieces({"<", "t", "h", "i", "n", "k", ">", "r", "<", "/", "think", ">", " Hi"}), "Hi");
    // Text has already come, so a later block is shown as it stands, tags included.
    EXPECT_EQ(pieces({"Hello <think>x</think>"}), "Hello <think>x</think>");
    // "<thinking>" shares its first six characters with the tag and differs at the seventh, so a
    // comparison that stopped before the ">" would hide this answer.
    EXPECT_EQ(pieces({"<thinking>out loud</thinking> Hi"}), "<thinking>out loud</thinking> Hi");
    // "<th" is held back as a possible tag; the next piece rules that out, and the held text must
    // come out in front of it.
    EXPECT_EQ(pieces({"<th", "e answer>"}), "<the answer>");
    // The answer ends while "<thi" is still held back, so the end has to release it or the text
    // would be lost.
    EXPECT_EQ(pieces({"<thi"}), "<thi");
    // A block left open keeps all its text as reasoning. The answer still ends with a Done, which
    // the helper checks.
    EXPECT_EQ(pieces({"<think>never closed"}), "");
    EXPECT_EQ(pieces({"<think>x</think>Hi"}, false), "<think>x</think>Hi");
    // Leading white space is dropped only if a think block follows it. Here none does, so the held
    // line feeds come out with the text.
    EXPECT_EQ(pieces({"\n\n", "Hi"}), "\n\nHi");
}

TEST(OpenAiStream, Utf8SplitAcrossChunksAndInvalidBytes) {
    std::string line = data(delta({{"content", "Привет"}}));
    auto at = line.find("\xd0\x9f") + 1;  // inside the first letter
    EXPECT_EQ(read({line.substr(0, at), line.substr(at)}), std::vector<std::string>{"text:Привет"});
    // The piece "dat" is an unfinished line when the connection fails; it yields no item, and the
    // error follows the text directly.
    EXPECT_EQ(read({data(delta({{"content", "x"}})), "dat"}, true),
              (std::vector<std::string>{"text:x", "error:provider error: stream error: connection reset"}));
}

TEST(OpenAiWire, MessagesForm) {
    // Empty text beside tool calls: the "content" member is left out on the wire, while the same
    // message with text keeps both members.
    Message with_calls = Message::assistant("");
    with_calls.tool_calls = std::vector<ToolCallRequest>{{"c1", "fetch", "{\"u\":1}"}};
    Message both = with_calls;
    both.content = "checking";
    // Tool calls belong to the assistant role alone. On a user message they are not written, and
    // the empty content then stays as "".
    Message user_with_calls = Message::user("");
    user_with_calls.tool_calls = with_calls.tool_calls;
    Message odd = Message::user("line\n\"quoted\" \\ tab\t bell\x07 bad\xff end é");
    std::string text;
    openai::append_messages_wire(text, {with_calls, both, Message::tool("c1", "result"), user_with_calls, odd});
    auto wire = Json::parse(text);
    // Guards the element accesses below, which need all five messages to be there.
    ASSERT_EQ(wire.size(), 5u);
    // The arguments stay a JSON text inside a string, with their quotes escaped, and are not
    // written as a nested object.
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
    // No messages still make a valid array, as the brackets do not depend on a first element.
    std::string empty;
    openai::append_messages_wire(empty, {});
    EXPECT_EQ(empty, "[]");
}

TEST(OpenAiWire, RequestBody) {
    InferenceRequest req;
    req.messages = {Message::user("hi")};
    req.max_tokens = 4096;
    // Compared as whole text, so it also shows that a temperature and tools that were not set
    // leave no member behind, not even a null.
    EXPECT_EQ(openai::request_body(req, "m1", false),
              R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m1","stream":true})");
    // 0.7 has no exact float. The nearest one, widened to double, prints as 0.699999988079071 in
    // the expected body.
    req.temperature = 0.7f;
    req.tools = {ToolDefinition{"t", "does t", Json::parse(R"({"type":"object","properties":{}})"), std::nullopt}};
    // The third argument is what adds the "thinking" member. It takes its place by name between
    // "temperature" and "tools".
    EXPECT_EQ(openai::request_body(req, "m1", true),
              R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m1","stream":true,)"
              R"("temperature":0.699999988079071,"thinking":{"type":"disabled"},)"
              R"("tools":[{"function":{"description":"does t","name":"t","parameters":{"properties":{},"type":"object"}},"type":"function"}]})");
    // JSON has no way to write NaN, so the member has to disappear instead of making the body
    // invalid or sending a null.
    req.temperature = std::numeric_limits<float>::quiet_NaN();
    req.tools.clear();
    EXPECT_EQ(openai::request_body(req, "m1", false).find("temperature"), std::string::npos);
}

// A conversation written where it is kept goes out as its messages would.
TEST(OpenAiWire, AWrittenHistoryGoesOutAsItsMessagesWould) {
    // Lead and history are kept apart because write_history takes them as two lists, yet the
    // result must read as one array with the lead first.
    const std::vector<Message> lead = {Message::system("summary")};
    // An accented letter, quotes, an invalid byte and, below, a tool call, so that the written
    // form has to match the ordinary one in its escapes and replacements and not merely for plain
    // text.
    std::vector<Message> history = {Message::user("hi"), Message::assistant("caf\xC3\xA9 \"x\" bad\xFF"),
                                    Message::tool("c1", "result")};
    history[1].tool_calls = std::vector<ToolCallRequest>{{"c1", "fetch", "{\"u\":1}"}};
    // Used here just to write messages; the test sends no request.
    const OpenAiProvider provider("key", "http://127.0.0.1:1", "m");
    // The reference: the same four messages given one by one in the request.
    InferenceRequest copied;
    copied.max_tokens = 7;
    copied.messages = lead;
    copied.messages.insert(copied.messages.end(), history.begin(), history.end());
    // Carries the written text and no messages of its own, so the body's "messages" can come from
    // nothing but that text.
    InferenceRequest written;
    written.max_tokens = 7;
    written.written = provider.write_history(lead, history);
    // The result may be null, so this has to hold before the count is read through it.
    ASSERT_TRUE(written.written);
    // One lead message and three of history.
    EXPECT_EQ(written.written->count, 4u);
    EXPECT_EQ(openai::request_body(written, "m", false), openai::request_body(copied, "m", false));
    // With nothing to write, the text must still give "messages":[] and not an empty value that
    // would break the body.
    written.written = provider.write_history({}, {});
    EXPECT_EQ(openai::request_body(written, "m", false), R"({"max_tokens":7,"messages":[],"model":"m","stream":true})");
}

// A conversation whose written form its context keeps goes out as one
// written afresh, request after request.
TEST(OpenAiWire, AConversationWrittenWhereItIsKeptGoesOutAsWrittenAfresh) {
    const OpenAiProvider provider("key", "http://127.0.0.1:1", "m");
    const std::vector<Message> lead = {Message::system("summary")};
    Context context(TrimStrategy{TrimStrategy::DropOldest{}}, 1000);
    // The context is still empty in this first round. Without a lead nothing is written, and with
    // one the lead stands alone, so a separating comma written too early would show here.
    for (const auto& part : {std::span<const Message>(), std::span<const Message>(lead)}) {
        auto kept = provider.write_context(part, context);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->text, provider.write_history(part, context.messages)->text);
    }
    // Empty text with a tool call, the form whose "content" member is left out.
    Message calling = Message::assistant("");
    calling.tool_calls = std::vector<ToolCallRequest>{{"c1", "fetch", "{\"u\":1}"}};
    // One message is added at a time and the text is compared after each, so a kept text that
    // grows step by step is checked at each length and not only at the end.
    for (const auto& m : {Message::system("be brief"), Message::user("caf\xC3\xA9 \"x\""), calling,
                          Message::tool("c1", "result"), Message::assistant("done\n")}) {
        context.push(m);
        // Each context is asked for without a lead and then with one. A lead that slipped into the
        // kept text would spoil the next round, which begins without one.
        for (const auto& part : {std::span<const Message>(), std::span<const Message>(lead)}) {
            auto kept = provider.write_context(part, context);
            ASSERT_TRUE(kept);
            // Written from the messages themselves, so it does not rely on what the context keeps.
            const auto afresh = provider.write_history(part, context.messages);
            EXPECT_EQ(kept->text, afresh->text);
            // The count is kept beside the text, so it can fall behind even when the text is
            // right.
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
    // Members are out of order at two levels, z before a and "type" before "description", so
    // sorting the outermost object alone would not be enough.
    const Json params =
        Json::parse(R"({"type":"object","properties":{"z":{"type":"string","description":"x"},"a":{"type":"integer"}}})");
    // Sorting concerns the members of an object: tool b stays in front of tool a, as the order of
    // the list is the caller's. The "label" hint must not reach the body. The second tool shows
    // that an empty description and empty parameters are written and not left out.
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
    // in_place says whether the quick scan is expected to take the text itself. False does not
    // mean invalid JSON: tool calls, a repeated member or 1e5 are valid and merely left to the
    // general reader.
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
        {R"({"choices":[{"delta":{"content":"\u00e9"}}]})", true},
        // What servers that write every other character as an escape send.
        {R"({"choices":[{"delta":{"content":"\u041f\u0440\u0438\u0432\u0435\u0442, \u003cANSWER\u003e \u0026 \u20AC\ud83d\ude00\u0000x"}}]})", true},
        {R"({"choices":[{"delta":{"content":"\u00E9\u00e9"},"finish_reason":"\u0073top"}]})", true},
        {R"({"choices":[{"delta":{"content":"\ud83d"}}]})", false},
        {R"({"choices":[{"delta":{"content":"\ud83dx"}}]})", false},
        {R"({"choices":[{"delta":{"content":"\ud83d\u0041"}}]})", false},
        {R"({"choices":[{"delta":{"content":"\ude00"}}]})", false},
        {R"({"choices":[{"delta":{"content":"\u00g9"}}]})", false},
        {R"({"choices":[{"delta":{"content":"\u00e"}}]})", false},
        {R"({"choices":[{"delta":{"content":"\x41"}}]})", false},
        {R"({"choices":[{"delta":{"content":"a"}}],"usage":{"prompt_tokens":1}})", true},
        {R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15,"prompt_tokens_details":{"audio_tokens":0,"cached_tokens":2}}})", true},
        {R"({"usage":{"prompt_tokens":"7","completion_tokens":null,"cached_tokens":5,"prompt_tokens_details":null,"prompt_cache_hit_tokens":{"a":[1]}}})", true},
        {R"({"usage":{"prompt_tokens":4294967297,"prompt_cache_hit_tokens":0}})", true},
        {R"({"usage":{}})", true},
        {R"({"usage":{"prompt_tokens":-1}})", false},
        {R"({"usage":{"prompt_tokens":1.5}})", false},
        {R"({"usage":{"prompt_tokens":1,"prompt_tokens":2}})", false},
        {R"({"usage":{"prompt_tokens_details":{"cached_tokens":1,"cached_tokens":2}}})", false},
        {R"({"usage":"none"})", false},
        {R"({"usage":null,"usage":{"prompt_tokens":1}})", false},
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
        // Adds the JSON text to each failure inside the loop, where the line number alone would
        // not tell which case it was.
        SCOPED_TRACE(c.json);
        const auto fast = openai::scan_simple_chunk(c.json);
        EXPECT_EQ(fast.has_value(), c.in_place);
        // A text left aside has nothing to compare; the expectation above has already checked that
        // it was meant to be left.
        if (!fast) continue;
        // With exceptions switched off, broken JSON gives a discarded value. The check below it
        // then says that the scan must not accept a text the general parser refuses.
        const json ref = json::parse(c.json, nullptr, false);
        ASSERT_FALSE(ref.is_discarded());
        std::string content;
        std::optional<std::string> finish;
        bool has_delta = false;
        // The reference looks at the first choice alone. For [7, {...}] it therefore finds no
        // delta, and the scan must not pick up "second" from the next element.
        if (ref.contains("choices") && ref["choices"].is_array() && !ref["choices"].empty() &&
            ref["choices"][0].is_object() && ref["choices"][0].contains("delta")) {
            has_delta = true;
            const auto& first = ref["choices"][0];
            const auto& d = first["delta"];
            // A null or otherwise non-text content leaves the empty string, which is also what the
            // scan has to give.
            if (d.is_object() && d.contains("content") && d["content"].is_string()) content = d["content"];
            // Read only inside the branch that has a delta, since a finish reason without a delta
            // does not count for the reader.
            if (first.contains("finish_reason") && first["finish_reason"].is_string()) finish = first["finish_reason"];
        }
        EXPECT_EQ(fast->has_delta, has_delta);
        EXPECT_EQ(fast->content, content);
        // The usage figures are the non-negative integers' low 32 bits.
        const json* usage = ref.contains("usage") && ref["usage"].is_object() ? &ref["usage"] : nullptr;
        // An empty usage object is still a usage, with none of its figures set, which differs from
        // no usage at all.
        EXPECT_EQ(fast->usage.has_value(), usage != nullptr);
        if (usage && fast->usage) {
            // Gives no value for a missing member, a text such as "7" or a null. 4294967297 is
            // 2^32 + 1, so its low 32 bits give 1.
            auto figure = [](const json& in, const char* key) -> std::optional<std::uint32_t> {
                if (!in.is_object() || !in.contains(key)) return std::nullopt;
                const json& v = in[key];
                if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
                // nlohmann keeps signed and unsigned integers as separate kinds, so a non-negative
                // number of the signed kind is accepted here too.
                if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v.get<std::int64_t>());
                return std::nullopt;
            };
            EXPECT_EQ(fast->usage->prompt_tokens, figure(*usage, "prompt_tokens"));
            EXPECT_EQ(fast->usage->completion_tokens, figure(*usage, "completion_tokens"));
            EXPECT_EQ(fast->usage->prompt_cache_hit_tokens, figure(*usage, "prompt_cache_hit_tokens"));
            EXPECT_EQ(fast->usage->cached_tokens, figure(*usage, "cached_tokens"));
            // A null value stands in when there are no details: figure then returns nothing, and a
            // constant object is not indexed with a key it lacks, which nlohmann does not permit.
            const json none;
            EXPECT_EQ(fast->usage->details_cached_tokens,
                      figure(usage->contains("prompt_tokens_details") ? (*usage)["prompt_tokens_details"] : none,
                             "cached_tokens"));
        }
        // Without a delta the reader takes nothing of the chunk, whatever the scan saw.
        EXPECT_EQ(fast->has_delta ? fast->finish_reason : std::nullopt, finish);
    }
    // Through the reader, both ways give the same items.
    EXPECT_EQ(read({"data: " + std::string(cases[1].json) + "\n", "data: {\"choices\":[{\"delta\":{\"content\":\"\\u00e9\"}}]}\n",
                    "data: " + std::string(cases[2].json) + "\n", "data: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n"}),
              (std::vector<std::string>{"text:Hi \"you\"\n\t/\\", "text:\u00e9", "text:late"}));
}

// A line longer than the limit stops the reader with the error as soon as
// one byte too many of it came, with or without its line feed, however the
// body is cut; a line of exactly the limit is read.
TEST(OpenAiStream, ALineLongerThanTheLimitFailsTheAnswer) {
    const std::string line = data(delta({{"content", "Hello"}}));  // ends with its line feed
    // The limit counts a line without its line feed. This line has 49 such bytes, so a limit of 49
    // reads it and 48 fails it.
    const std::uint64_t exact = line.size() - 1;
    const std::string too_long = "error:provider error: the model provider sent a stream line longer than ";
    // 147 bytes of x: no field, so when the limit allows it such a line yields no item, and the
    // cases show the limit's effect alone.
    const std::string tail(3 * exact, 'x');  // a line that never ends
    // The carriage return does not count towards the limit either. An open line of exactly 49
    // bytes must wait, because its line feed may still come; the 50th byte decides, and the error
    // need not wait for the end of the line. After that nothing is read, even from the same piece.
    // A limit of 0 means none.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::uint64_t limit;
        std::vector<std::string> items;
    } cases[] = {
        {"a line of the limit", {line}, exact, {"text:Hello"}},
        {"a line one byte over", {line}, exact - 1, {too_long + std::to_string(exact - 1) + " bytes"}},
        {"a carriage return is the line's end", {line.substr(0, exact) + "\r\n"}, exact, {"text:Hello"}},
        {"a line one byte over before its CRLF", {line.substr(0, exact) + "x\r\n"}, exact,
         {too_long + std::to_string(exact) + " bytes"}},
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
    // Counts the bytes given so far. The callback reads it while feed is running, so the number in
    // front of the error tells which byte set it off.
    std::size_t fed = 0;
    openai::StreamReader reader([&](StreamItem item) {
        if (auto* e = std::get_if<InferenceError>(&item)) items.push_back(std::to_string(fed) + ":" + e->to_string());
    }, openai::ReaderOptions{4096});
    const std::string endless(3 * 4096, 'x');
    for (char byte : endless) {
        // Raised before the feed, so the byte being fed is already counted: with a limit of 4096
        // the error is recorded as 4097.
        ++fed;
        reader.feed(std::string_view(&byte, 1));
    }
    // The remaining bytes, up to 12288, were fed after the error and must have been ignored.
    EXPECT_TRUE(reader.stopped());
    EXPECT_TRUE(reader.failed());
    // Calls after the stop have to stay silent; the list compared below still holds the single
    // error.
    reader.end();
    reader.fail("gone");
    EXPECT_EQ(items, std::vector<std::string>{
                         "4097:provider error: the model provider sent a stream line longer than 4096 bytes"});

    // An answer that ends at its end has not failed.
    openai::StreamReader finished([](StreamItem) {});
    finished.feed(data(delta({{"content", "a"}}, "stop")) + kDone);
    // Both endings stop the reader, so a caller needs failed() to tell a complete answer from a
    // broken one.
    EXPECT_TRUE(finished.stopped());
    EXPECT_FALSE(finished.failed());
}

// A chunk nested past the bound of outside JSON is no chunk; the reader goes on.
TEST(OpenAiStream, AChunkNestedTooDeeplyIsNoChunk) {
    // Exactly at the bound: arrays nested kMaxJsonDepth deep are accepted, and the one further
    // pair of brackets in the second check is refused.
    const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(openai::parse_data_line("data: " + deep));
    EXPECT_FALSE(openai::parse_data_line("data: [" + deep + "]"));
    // Far beyond the bound, where a parser that recursed without a limit could exhaust its stack.
    const std::string deeper = std::string(200000, '[') + std::string(200000, ']');
    // The first line is about 400 kB long, so the default line limit has to be above that for the
    // depth, and not the length, to be what is tested. The chunk is dropped without an error, and
    // the answer after it comes through whole.
    EXPECT_EQ(read({"data: {\"x\":" + deeper + "}\n\n", data(delta({{"content", "a"}}, "stop")), kDone}),
              (std::vector<std::string>{"text:a", "done:estimated"}));
}
