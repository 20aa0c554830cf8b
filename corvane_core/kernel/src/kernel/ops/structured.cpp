// One-shot model calls outside a process's conversation.
#include "corvane/async/fair_semaphore.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

// Asks the model directly and returns the answer as text, charging the tokens to the caller.
// Without a schema the first complete answer is returned; with one, the answer must parse as JSON
// and validate, and a failed try is followed by another with the error added to the prompt.
boost::asio::awaitable<Result<std::string, std::string>> Kernel::structured_llm(const Pid& caller,
                                                                                StructuredLlmRequest request) {
    auto pinned = processes_.with_shared(caller, [](const Process& p) { return p.model_config; });
    // A missing caller and a caller without a pin both give the provider for no pinned name; the
    // missing caller is refused further down.
    auto provider = provider_for(pinned ? *pinned : std::nullopt);
    if (!provider) co_return Err{std::string("no inference provider configured")};
    auto own_limit = processes_.with_shared(caller, [](const Process& p) { return p.budget.max_per_turn; });
    auto per_turn = budgets_->per_turn_limit(caller);
    if (!own_limit || !per_turn) co_return Err{std::string("caller process not found")};

    // The answer length asked for (at most 4096, 1024 when not given), no
    // more than the process's own turns may ask for.
    std::uint32_t wanted = request.max_tokens ? std::min<std::uint32_t>(*request.max_tokens, 4096) : 1024;
    // A request for 8000 from a process limited to 2000 per turn is cut to 4096 above and to 2000
    // here.
    wanted = std::min(wanted, *own_limit);

    std::vector<Message> messages;
    if (request.system && !util::is_blank(*request.system)) messages.push_back(Message::system(*request.system));
    messages.push_back(Message::user(request.user));
    // Without a schema there is nothing to validate, so a second try would have no purpose.
    const int attempts = request.output_schema ? 3 : 1;
    std::string last_error;

    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // The prompt's estimate and the answer together must fit one turn's
        // limit: the answer gives way, and only a prompt that does not fit
        // on its own is refused.
        std::uint64_t prompt = 0;
        // Counts one token for four bytes and at least one per message: 400 bytes count as 100, 2
        // bytes as 1. It is summed anew on each try because the retry messages lengthen the
        // prompt.
        for (const auto& m : messages) prompt += std::max<std::size_t>(m.content.size() / 4, 1);
        if (prompt > *per_turn) co_return Err{std::string("caller budget exhausted")};
        // The check above keeps this subtraction from wrapping below zero. With a limit of 1000, a
        // prompt of 800 and 1024 wanted, the answer gets 200.
        const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, *per_turn - prompt));
        if (!budgets_->check(caller, static_cast<std::uint32_t>(prompt + limit)))
            co_return Err{std::string("caller budget exhausted")};
        InferenceRequest call;
        // Copied, not moved: a retry sends these messages again with the error added.
        call.messages = messages;
        call.max_tokens = limit;
        call.temperature = request.temperature;

        std::string answer;
        AnswerUsage usage;
        AnswerEnd end = AnswerEnd::Whole;
        {
            // The permit is held until the stream has been read to its end and is given back at
            // the closing brace, before the tokens are booked.
            auto permit = co_await turns_->gate()->acquire();
            auto started = co_await provider->complete(std::move(call));
            if (!started.ok()) co_return Err{"inference failed: " + started.error().to_string()};
            auto stream = std::move(started.value());
            for (;;) {
                auto item = co_await stream.recv();
                if (!item) break;
                if (auto* err = std::get_if<InferenceError>(&*item)) co_return Err{"stream error: " + err->to_string()};
                auto& event = std::get<StreamEvent>(*item);
                if (auto* t = std::get_if<stream_event::Token>(&event)) {
                    answer += t->text;
                } else if (auto* done = std::get_if<stream_event::Done>(&event)) {
                    usage = done->usage;
                    end = done->end;
                    break;
                }
            }
        }
        // Booked before the answer is judged, so a cut, filtered or invalid answer is charged too,
        // and the budget check of the next try comes after that charge.
        co_await turns_->consume_tokens(caller, usage);
        // An answer the provider cut or filtered is no answer to hand on.
        if (end == AnswerEnd::Length) co_return Err{std::string("the answer was cut at the model's length limit")};
        if (end == AnswerEnd::ContentFilter) co_return Err{std::string("the provider's content filter stopped the answer")};
        if (!request.output_schema) co_return answer;

        Json parsed;
        std::string error;
        if (auto read = read_json(util::trim_unicode(answer)))
            parsed = std::move(*read);
        else
            error = std::move(read.error().message);
        if (error.empty())
            if (auto problem = kernel::validate_against_schema(*request.output_schema, parsed)) error = *problem;
        // The caller gets the answer as the model wrote it; the trimmed, parsed form serves the
        // check alone.
        if (error.empty()) co_return answer;
        last_error = error;
        // Just the error is added, not the rejected answer, so the next prompt grows by this
        // message.
        messages.push_back(Message::user("Your previous response did not match the required JSON schema. Error: " +
                                         error + "\nRespond with valid JSON only."));
    }
    co_return Err{"llm: structured output did not validate after " + std::to_string(attempts) +
                  " attempts: " + last_error};
}

}  // namespace corvane
