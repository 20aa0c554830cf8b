#pragma once
// A stretch of an answer's text as it streams.
#include <string>

namespace corvane {

// A stretch of an answer's text as it streams: one value from the model's
// delta, through the answer's filter and the turn's events, to the frame its
// client is shown. The model's reader fills `text` and `refusal`.
struct StreamedText {
    std::string text;
    // Text of the answer: what the answer's filter shows, and the turn's
    // notices; false for a text the server answers with before any turn.
    bool final_answer = false;
    bool refusal = false;  // the text is the model's refusal, which is the answer
};

}  // namespace corvane
