// Inputs of the readers' fuzz targets (fuzz/*_fuzz.cpp), run the way each
// target runs them: the typed reader on a server.yaml and an agent file, the
// JSON request-body step, the streamed chat-completions reader and the
// template engine. Inputs that once failed a target are kept here, beside
// the hostile shapes the targets were seeded with.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "corvane/api/json_body.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/write.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/jinja/template.hpp"
#include "corvane/provider/openai_stream.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "corvane/server_config/tools_config.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane {
namespace {

struct FuzzCase {
    std::string input;
    std::string expected;
};

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// "server ok" or "server ERR <failure>", then the same for the agent file.
std::string read_config_like_fuzzer(const std::string& text) {
    // Both readers get the same text, and a failure of the first does not stop the second, so one
    // input yields two verdicts.
    std::string out;
    // A config that was read is also written out as JSON and the text dropped, so that the writer
    // runs on whatever values the reader lets through.
    if (auto server = config_yaml::read_server_config_text(text, "server.yaml")) {
        (void)config::json_text(server->config);
        out += "server ok";
    } else {
        out += "server ERR " + server.error().text();
    }
    if (auto agent = config_yaml::read_agent_config(text, "agent.yaml")) {
        (void)config::json_text(*agent);
        out += "; agent ok";
    } else {
        out += "; agent ERR " + agent.error().text();
    }
    return out;
}

// "ok <JSON>" or "<status> <message>" for a body read as T (a request body
// type, or Json for any JSON value).
template <class T>
std::string read_body_like_fuzzer(const std::string& body) {
    // The lambda runs at once and gives `read` the type that fits T: the branch not taken is
    // discarded at compile time, so the two readers may return different types.
    auto read = [&] {
        if constexpr (std::is_same_v<T, Json>) {
            return api::read_json_value_body("application/json", api::ReceivedBody::complete(body));
        } else {
            return api::read_json_body<T>("application/json", api::ReceivedBody::complete(body));
        }
    }();
    if (!read) return std::to_string(read.error().status) + " " + read.error().message;
    if constexpr (std::is_same_v<T, Json>) {
        return "ok " + read->dump();
    } else {
        return "ok " + config::json_text(*read);
    }
}

// The items of a streamed answer fed in pieces of `piece` bytes, then the
// failure that follows a body's end.
std::string read_stream_like_fuzzer(const std::string& body, std::size_t piece) {
    std::string out;
    // Called for each item the reader hands out. Errors and events share one variant, so the error
    // branch has to return before the std::get below, which would throw on an error.
    openai::StreamReader reader([&](StreamItem item) {
        if (!out.empty()) out += " | ";
        if (auto* error = std::get_if<InferenceError>(&item)) {
            out += "error " + error->to_string();
            return;
        }
        const auto& event = std::get<StreamEvent>(item);
        if (auto* token = std::get_if<stream_event::Token>(&event)) {
            // Pieces can cut a character in two; a token must still hold whole characters,
            // whatever the piece size.
            EXPECT_TRUE(util::is_valid_utf8(token->text));
            out += "token " + token->text;
        } else if (auto* call = std::get_if<stream_event::ToolCall>(&event)) {
            out += "call " + call->call.id + " " + call->call.name + " " + call->call.arguments;
        } else {
            // std::get throws if the event is neither a token, a call nor Done, so another kind
            // cannot pass as an end.
            const auto& usage = std::get<stream_event::Done>(event).usage;
            out += "done " + std::to_string(usage.prompt_tokens) + "/" + std::to_string(usage.completion_tokens);
        }
    });
    // substr shortens the last piece to what is left, and an empty body feeds nothing. `piece`
    // must be at least 1, or the loop would not advance.
    for (std::size_t at = 0; at < body.size(); at += piece) reader.feed(std::string_view(body).substr(at, piece));
    // Sent even after a finished answer. A stream that has ended must ignore it, while one that
    // has not must turn it into its one closing error.
    reader.fail("connection reset");
    return out;
}

std::string render_like_fuzzer(const std::string& source) {
    // Environment and context are built on the first call and shared by the later ones. Expected
    // texts lean on these values: `items` has six elements, so its length prints as 6.
    static const auto env = jinja::default_environment();
    static const auto context = *jinja::Context::from_json(Json::parse(R"({
        "name": "Ada", "count": 3, "ratio": 0.5, "empty": "", "none": null, "yes": true,
        "items": [1, "two", 3.5, null, [4, 5], {"k": "v"}],
        "user": {"name": "Bob", "age": 36, "tags": ["a", "b"], "address": {"city": "Oslo"}},
        "html": "<b>bold</b> & \"quoted\"", "text": "Hello, World! éÄß 日本"
    })"));
    // The name given here comes back in the messages as "(in fuzz:1)", and the prefixes tell a
    // template that did not compile from one that failed while rendering.
    auto compiled = env->compile(source, "fuzz");
    if (!compiled) return "COMPILE " + compiled.error().to_string();
    auto rendered = compiled->render(context);
    if (!rendered) return "RENDER " + rendered.error().to_string();
    return *rendered;
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A depth of 2 around x with square brackets gives [[x]]; a depth of 0 leaves just the inner text.
std::string nested(std::string_view open, std::string_view inner, std::string_view close, int depth) {
    return repeat(open, depth) + std::string(inner) + repeat(close, depth);
}

// Ten lists in which each one after the first names the one before it ten times. Expanded, a0 has
// 10 items, a1 100 and a9 ten thousand million, from a text of less than a thousand bytes.
std::string laughs() {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 10; ++i) {
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) text += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
        text += "]\n";
    }
    return text;
}

TEST(ReaderFuzzRegressions, ConfigFilesEndInAValueOrAFailure) {
    // A server config has no required field, so even an empty text reads, while an agent file
    // needs both `name` and `instructions`.
    const std::string no_name = "; agent ERR agent.yaml: missing field `name` at line 1 column 1";
    // Columns count from 1: "name: " takes six, so the bad byte is at 7 and the 128th bracket,
    // where the nesting limit strikes, at 134. The alias failure names a5, the list being
    // expanded, but its position is the second alias inside a1. Using one anchor twice is
    // accepted. 1e3 has a whole value but is written as a float, and a u32 field refuses it.
    const std::vector<FuzzCase> cases = {
        {"", "server ok" + no_name},
        {"name: a\ninstructions: b\n", "server ok; agent ok"},
        // misspelt sections are skipped (and reported as warnings), as are
        // the sections the server's areas register (brenlow's tests read those)
        {"auht:\n  admin_token: x\nlistener: {max_connections: 10}\n", "server ok" + no_name},
        {"name: \xff\n",
         "server ERR server.yaml: invalid leading UTF-8 octet at line 1 column 7; agent ERR agent.yaml: invalid "
         "leading UTF-8 octet at line 1 column 7"},
        // nesting beyond the reader's limit
        {"name: " + nested("[", "x", "]", 200) + "\n",
         "server ERR server.yaml: recursion limit exceeded at line 1 column 134; agent ERR agent.yaml: recursion "
         "limit exceeded at line 1 column 134"},
        // aliases that multiply
        {laughs(),
         "server ERR server.yaml: a5: repetition limit exceeded at line 2 column 15; agent ERR agent.yaml: a5: "
         "repetition limit exceeded at line 2 column 15"},
        {"provider: &p {model: m}\nmodels: {a: *p, b: *p}\nname: n\n",
         "server ok; agent ERR agent.yaml: missing field `instructions` at line 1 column 1"},
        {"{\"name\": \"j\", \"instructions\": \"i\", \"max_context_tokens\": 1e3}",
         "server ok; agent ERR agent.yaml: max_context_tokens: invalid type: floating point `1000.0`, expected u32 "
         "at line 1 column 58"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_config_like_fuzzer(c.input), c.expected) << c.input.substr(0, 80);
}

TEST(ReaderFuzzRegressions, RequestBodiesEndInAValueOrARejection) {
    struct BodyCase {
        std::string body;
        bool chat;  // a chat completion request; else any JSON value
        std::string expected;
    };
    // 400 answers text that cannot be parsed, 422 JSON that does not fit the request type. A
    // temperature too large for a double counts as the first, a max_tokens too large for a u32 as
    // the second.
    const std::string parse = "400 Failed to parse the request body as JSON: ";
    const std::string type = "422 Failed to deserialize the JSON body into the target type: ";
    // 127 levels read and the 128th bracket fails. The 300 brackets under `messages` never get
    // that far: the second one, at column 26, already stands where a message struct should, so the
    // type error comes first. 4294967296 is one more than a u32 holds. A repeated key is refused
    // in a typed body, but a plain JSON value keeps the last one, b as 3.
    const std::vector<BodyCase> cases = {
        {nested("[", "", "]", 127), false, "ok " + nested("[", "", "]", 127)},
        {nested("[", "", "]", 128), false, parse + "recursion limit exceeded at line 1 column 128"},
        {"{\"model\":\"m\",\"messages\":" + nested("[", "", "]", 300) + "}", true,
         type + "messages[0]: invalid type: sequence, expected struct ChatMessage at line 1 column 26"},
        {R"({"model":"m","messages":[{"role":"user","content":5}]})", true,
         type + "messages[0].content: invalid type: integer `5`, expected a string at line 1 column 51"},
        {R"({"model":"m","model":"n","messages":[]})", true, type + "duplicate field `model` at line 1 column 14"},
        {R"({"model":"m","messages":[],"max_tokens":4294967296})", true,
         type + "max_tokens: invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
        {R"({"model":"m","messages":[],"temperature":1e400})", true, parse + "number out of range at line 1 column 46"},
        {R"("\ud800")", false, parse + "unexpected end of hex escape at line 1 column 7"},
        {"\"\xff\"", false, parse + "invalid UTF-8 in string at line 1 column 3"},
        {R"({"b":1,"a":2,"b":3})", false, R"(ok {"a":2,"b":3})"},
        {"", false, parse + "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const auto got = c.chat ? read_body_like_fuzzer<api::ChatCompletionRequest>(c.body)
                                : read_body_like_fuzzer<Json>(c.body);
        EXPECT_EQ(got, c.expected) << c.body.substr(0, 80);
    }
}

TEST(ReaderFuzzRegressions, StreamedAnswersEndOnceInWellFormedText) {
    struct StreamCase {
        std::string body;
        std::size_t piece;
        std::string expected;
    };
    // Both the finish reason and [DONE] close this answer, yet a single `done` may come out, with
    // the usage that was sent, 5/2. Pieces of 1 and of 64 bytes must give the same items, although
    // they cut lines and JSON at places that mean nothing.
    const std::string text =
        "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":5,"
        "\"completion_tokens\":2}}\n\ndata: [DONE]\n\n";
    const std::string reset = "error provider error: stream error: connection reset";
    // The byte ff and the broken-off pair e2 82 each become one replacement character, ef bf bd. A
    // call index of 4294967296, too large for 32 bits, still gives the call. The 5000 nested
    // brackets yield no item, so just the reset is left. The emoji, written as a surrogate pair
    // and fed two bytes at a time, arrives as one four-byte character.
    const std::vector<StreamCase> cases = {
        {text, 1, "token Hel | token lo | done 5/2"},
        {text, 64, "token Hel | token lo | done 5/2"},
        // bytes that are not UTF-8, split over pieces
        {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\xe2\x82\"}}]}\n", 3,
         "token a\xef\xbf\xbd\xef\xbf\xbd | " + reset},
        {"data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":4294967296,\"id\":\"c\",\"function\":{\"name\":"
         "\"f\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}]}\n",
         7, "call c f {} | done 1/1"},
        // a call without its id gets one, and one without a name is handed on to be told
        {"data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"x\"}}]},"
         "\"finish_reason\":\"tool_calls\"}]}\n",
         5, "call call_0  x | done 1/1"},
        {"data: " + nested("[", "", "]", 5000) + "\n", 64, reset},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"\\ud83d\\ude00\"}}]}\r\n", 2,
         "token \xf0\x9f\x98\x80 | " + reset},
        {"", 1, reset},
    };
    for (const auto& c : cases) EXPECT_EQ(read_stream_like_fuzzer(c.body, c.piece), c.expected) << c.body.substr(0, 80);
}

TEST(ReaderFuzzRegressions, TemplatesEndInATextOrAnError) {
    // 10485760 bytes is 10 MiB, less than the 100000000 characters asked for, so the repeat ends
    // in an error. The endless macro is stopped while rendering, the 600 parentheses already while
    // compiling. Six items inside six items print the inner index 1 to 6 six times. Reversing goes
    // by characters, so multi-byte letters stay whole, and truncate(3) has room for nothing but
    // the dots. A set block that prints its own name finds it still undefined and yields an empty
    // text.
    const std::vector<FuzzCase> cases = {
        {"Hello {{ name | upper }} {{ items | length }} {{ user.address.city }}", "Hello ADA 6 Oslo"},
        {"{{ 'x' * 100000000 }}", "RENDER invalid operation: repeated text would exceed 10485760 bytes (in fuzz:1)"},
        {"{{ range(1000000) | length }}",
         "RENDER invalid operation: range() would produce more than 100000 items (in fuzz:1)"},
        {"{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}",
         "RENDER recursion limit: nesting of statements, expressions and macro calls exceeds 500 (in fuzz:1)"},
        {"{{ " + nested("(", "1", ")", 600) + " }}",
         "COMPILE recursion limit: template nested more than 500 levels deep (in fuzz:1)"},
        {"{% for a in items %}{% for b in items %}{{ loop.index }}{% endfor %}{% endfor %}",
         "123456123456123456123456123456123456"},
        {"{{ text[::-1] }}{{ text | truncate(3) }}{{ html | e }}",
         "\xe6\x9c\xac\xe6\x97\xa5 \xc3\x9f\xc3\x84\xc3\xa9 !dlroW ,olleH...&lt;b&gt;bold&lt;/b&gt; &amp; "
         "&#34;quoted&#34;"},
        {"{% set x %}{{ x }}{% endset %}{{ x }}", ""},
        {"{{ \"%s %d\" | format(name) }}",
         "RENDER missing argument: filter 'format': not enough arguments for format string (in fuzz:1)"},
        {"{% include 'other' %}",
         "RENDER template not found: 'other' (templates cannot include other templates here) (in fuzz:1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_like_fuzzer(c.input), c.expected) << c.input.substr(0, 80);
}

}  // namespace
}  // namespace corvane
