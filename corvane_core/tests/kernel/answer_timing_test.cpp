// When the pieces of an answer reach the front end: each one before the
// model's next piece is read, unless its end may still become a marker.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/turn.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

// Takes every piece at once, as a client with room does.
class CountingSink : public TurnSink {
public:
    std::vector<std::string> pieces;
    boost::asio::awaitable<void> take(TurnEvent event) override {
        (void)try_take(event);
        co_return;
    }
    bool try_take(TurnEvent& event) override {
        if (auto* piece = std::get_if<turn_event::Piece>(&event)) pieces.push_back(piece->text);
        return true;
    }
};

// A model that gives out its answer one piece each time the turn asks for
// the next item, and notes how many pieces the front end had at each ask.
class PieceByPieceModel : public ModelProvider {
public:
    PieceByPieceModel(std::vector<std::string> answer, std::shared_ptr<CountingSink> sink)
        : answer_(std::move(answer)), sink_(std::move(sink)) {}
    std::string name() const override { return "piece-by-piece"; }
    boost::asio::awaitable<Result<StreamReceiver, InferenceError>> complete(InferenceRequest) override {
        co_return StreamReceiver(std::make_unique<Source>(*this));
    }
    // At the ask for piece i (and, last, for the end): the pieces shown by then.
    std::vector<std::size_t> shown_at_ask;

private:
    class Source : public StreamSource {
    public:
        explicit Source(PieceByPieceModel& model) : model_(model) {}
        boost::asio::awaitable<std::optional<StreamItem>> next() override {
            if (next_ > model_.answer_.size()) co_return std::nullopt;
            model_.shown_at_ask.push_back(model_.sink_->pieces.size());
            const std::size_t i = next_++;
            if (i == model_.answer_.size()) co_return StreamItem(StreamEvent(stream_event::Done{}));
            co_return StreamItem(StreamEvent(stream_event::Token{model_.answer_[i]}));
        }

    private:
        PieceByPieceModel& model_;
        std::size_t next_ = 0;
    };

    std::vector<std::string> answer_;
    std::shared_ptr<CountingSink> sink_;
};

struct Timing {
    std::vector<std::size_t> shown_at_ask;
    std::vector<std::string> pieces;
};

Timing run_turn(const std::vector<std::string>& answer) {
    auto sink = std::make_shared<CountingSink>();
    auto model = std::make_shared<PieceByPieceModel>(answer, sink);
    auto kernel = std::make_shared<Kernel>();
    kernel->with_provider(model);
    SpawnSpec spec;
    spec.name = "agent";
    spec.instructions = "Be helpful.";
    const Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    EXPECT_TRUE(testkit::run(kernel->send_message(pid, Message::user("hi"))).ok());
    const auto out = testkit::run(turn::run_and_stream(kernel, pid, sink, true));
    EXPECT_EQ(status_text(out.ended.status()), "success");
    return {model->shown_at_ask, sink->pieces};
}

}  // namespace

TEST(PieceTiming, EachPieceReachesTheFrontEndBeforeTheNextIsRead) {
    struct Case {
        const char* name;
        std::vector<std::string> answer;
        std::vector<std::size_t> shown_at_ask;  // one per piece, then the end
        std::vector<std::string> pieces;
    } cases[] = {
        {"short pieces", {"<ANSWER>\n", "w0 ", "w1 ", "w2 ", "end."}, {0, 0, 1, 2, 3, 4},
         {"w0 ", "w1 ", "w2 ", "end."}},
        {"the first piece on the marker's line", {"Sure.\n<ANSWER> Hi", " there"}, {0, 1, 2}, {"Hi", " there"}},
        {"a piece that may begin the closing marker", {"<ANSWER>\n", "a </AN", "SWER>", "after"}, {0, 0, 1, 1, 1},
         {"a ", "after"}},
        {"a piece that ends in a '<' of the text", {"<ANSWER>\n", "1 <", " 2", "!"}, {0, 0, 1, 2, 3},
         {"1 ", "< 2", "!"}},
        {"a character cut between pieces", {"<ANSWER>\n", "\xD0\x9F\xD1", "\x80\xD0\xB8"}, {0, 0, 1, 2},
         {"\xD0\x9F", "\xD1\x80\xD0\xB8"}},
        {"no marker: the answer comes at its end", {"Hello", " world"}, {0, 0, 0}, {"Hello world"}},
    };
    for (const auto& c : cases) {
        const Timing t = run_turn(c.answer);
        EXPECT_EQ(t.shown_at_ask, c.shown_at_ask) << c.name;
        EXPECT_EQ(t.pieces, c.pieces) << c.name;
    }
}
