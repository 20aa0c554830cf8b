#pragma once
// Reading chat answers in tests: the frames of a streamed response and the
// server-sent events in a text.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "brenlow/listener/http_types.hpp"

namespace brenlow::testkit {

struct SseEvent {
    std::string event;  // empty for a comment frame
    std::string data;
    friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// Every frame of a streamed response, until its body ends.
inline boost::asio::awaitable<std::vector<std::string>> read_frames(listener::HttpResponse& res) {
    std::vector<std::string> frames;
    if (!res.stream) co_return frames;
    for (;;) {
        auto piece = co_await res.stream->recv();
        if (!piece) break;
        frames.push_back(std::move(*piece));
    }
    co_return frames;
}

// The events of a server-sent-event text, in order; a comment frame (":")
// is listed with an empty event name and data ":".
inline std::vector<SseEvent> parse_sse(const std::string& text) {
    std::vector<SseEvent> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find("\n\n", pos);
        if (end == std::string::npos) break;
        std::string frame = text.substr(pos, end - pos);
        pos = end + 2;
        SseEvent ev;
        std::size_t line_start = 0;
        while (line_start <= frame.size()) {
            auto line_end = frame.find('\n', line_start);
            if (line_end == std::string::npos) line_end = frame.size();
            std::string line = frame.substr(line_start, line_end - line_start);
            if (line.rfind("event: ", 0) == 0) ev.event = line.substr(7);
            else if (line.rfind("data: ", 0) == 0) ev.data = line.substr(6);
            else if (line.rfind(":", 0) == 0) ev.data = ":";
            line_start = line_end + 1;
        }
        out.push_back(std::move(ev));
    }
    return out;
}

inline std::vector<std::string> event_names(const std::vector<SseEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.event.empty() ? ":" : e.event);
    return out;
}

}  // namespace brenlow::testkit
