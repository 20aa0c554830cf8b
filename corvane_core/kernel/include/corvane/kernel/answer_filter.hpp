#pragma once
// Separating the final answer from what a model writes before it, using the
// "<ANSWER>" marker that every process's instructions ask for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace kernel {
// The text after the last line that announces the answer, when what follows
// holds Cyrillic letters; otherwise the whole text.
std::string_view strip_answer_preamble(std::string_view text);
}  // namespace kernel

// The answer filter of one inference attempt.
class AnswerFilter {
public:
    void reset();
    // Appends a streamed piece; returns the text to show now, if any.
    std::optional<std::string> text_piece(std::string_view piece);
    // The same, the text to show written over `shown` (whose room is kept);
    // false, and `shown` as it may be, when there is none.
    bool text_piece(std::string_view piece, std::string& shown);
    // Appends a piece of the model's refusal: answer text, shown as it
    // comes, written over `shown`; false for an empty piece.
    bool refusal_piece(std::string_view piece, std::string& shown);
    // The stream announced a tool call.
    void tool_call();
    // The stream ended; returns up to two texts to show (none when cancelled).
    std::vector<std::string> stream_end(bool cancelled);
    const std::string& reply() const { return reply_; }
    // Whether the attempt's text held the opening marker: without it nothing
    // is shown before the stream ends.
    bool saw_marker() const { return saw_marker_; }
    std::string take_reply() { return std::move(reply_); }

private:
    // Where the text after an opening marker stands: still on the marker's
    // line, in the gap before the answer, or inside the answer.
    enum class Start { MarkerLine, Gap, Done };
    static std::string_view skip_start(std::string_view text, Start& start);
    // Drops the rest of the marker's line from `reply_` once it is known to
    // be blank; text on the marker's line stays.
    void settle_reply_start();

    std::string reply_;
    std::string pre_answer_;
    std::string answer_pending_;
    bool in_answer_ = false;
    bool saw_marker_ = false;
    Start shown_start_ = Start::Done;
    bool reply_on_marker_line_ = false;
};

}  // namespace corvane
