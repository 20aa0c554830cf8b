#pragma once
// The answers of real chat-completions services, as each sends them
// (tests/fixtures/provider_streams.json): the body of each, the ways a body
// reaches its reader, and the answer a correct reader gets from it.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_file.hpp"

namespace corvane::testkit {

// The answer a reader got, or is to get, from one stream.
struct StreamAnswer {
    std::string text;
    std::string refusal;
    std::vector<std::string> tool_calls;  // "id/name/arguments"
    std::optional<std::vector<unsigned>> usage;  // prompt, completion, cached as reported; none: estimated
    std::string end;    // "whole", "length", "content_filter" or "error"
    std::string error;  // with "error": a part of the message

    friend bool operator==(const StreamAnswer&, const StreamAnswer&) = default;
};

struct ProviderStream {
    std::string name;
    std::string service;
    int status = 200;
    std::string content_type;
    std::string body;  // its lines joined with the service's line end
    std::string eol;
    StreamAnswer expect;
};

inline std::vector<ProviderStream> provider_streams(const std::string& fixture_dir) {
    const Json file = load_json_file(fixture_dir + "/provider_streams.json");
    std::vector<ProviderStream> out;
    for (const auto& c : file.at("cases")) {
        ProviderStream s;
        s.name = c.at("name").get<std::string>();
        s.service = c.at("service").get<std::string>();
        s.status = c.value("status", 200);
        s.content_type = c.value("content_type", std::string("text/event-stream"));
        s.eol = c.value("eol", std::string("\n"));
        bool first = true;
        for (const auto& line : c.at("body")) {
            if (!first) s.body += s.eol;
            first = false;
            s.body += line.get<std::string>();
        }
        const auto& e = c.at("expect");
        s.expect.text = e.value("text", std::string());
        s.expect.refusal = e.value("refusal", std::string());
        if (e.contains("tool_calls"))
            for (const auto& call : e.at("tool_calls"))
                s.expect.tool_calls.push_back(call.at("id").get<std::string>() + "/" + call.at("name").get<std::string>() +
                                              "/" + call.at("arguments").get<std::string>());
        if (e.contains("usage")) {
            const auto& u = e.at("usage");
            s.expect.usage = std::vector<unsigned>{u.at("prompt").get<unsigned>(), u.at("completion").get<unsigned>(),
                                                   u.value("cached", 0u)};
        }
        s.expect.end = e.at("end").get<std::string>();
        s.expect.error = e.value("error", std::string());
        out.push_back(std::move(s));
    }
    return out;
}

// `text` with every line end, whatever it was, made `eol`.
inline std::string with_line_ends(const std::string& text, const std::string& eol) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += eol;
        } else if (text[i] == '\n') {
            out += eol;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One way a body reaches its reader: the pieces it arrives in.
struct Delivery {
    std::string name;
    std::vector<std::string> pieces;
};

inline std::vector<std::string> cut_every(const std::string& body, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < body.size(); at += n) out.push_back(body.substr(at, n));
    return out;
}

// The body whole, byte by byte (every multi-byte character cut), in pieces
// of 7 bytes, with CRLF line ends in pieces of 5 bytes (line ends cut
// between their CR and LF), with CR line ends in pieces of 3 bytes.
inline std::vector<Delivery> deliveries(const std::string& body) {
    return {
        {"whole", {body}},
        {"byte by byte", cut_every(body, 1)},
        {"7-byte pieces", cut_every(body, 7)},
        {"CRLF in 5-byte pieces", cut_every(with_line_ends(body, "\r\n"), 5)},
        {"CR in 3-byte pieces", cut_every(with_line_ends(body, "\r"), 3)},
    };
}

}  // namespace corvane::testkit
