// One turn of a process: admission, budget gate, pending hook texts, then
// inference rounds with tool calls until the model answers or a limit stops it.
#include "corvane/kernel/turn_engine.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/kernel/answer_filter.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/log_target.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/stored_conversation.hpp"
#include "corvane/kernel/tool_arguments.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_host.hpp"
#include "corvane/provider/provider.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/exception_text.hpp"
#include "corvane/util/text.hpp"

namespace corvane {

inline constexpr std::uint64_t kMaxRounds = 100;
inline constexpr std::uint32_t kMaxRequestTokens = 4096;
inline constexpr std::string_view kRoundLimitMessage =
    "Достигнут лимит в 100 циклов поиска. Пожалуйста, начните новый диалог.";

// The working record of one turn.
struct TurnState {
    Pid pid;
    std::shared_ptr<Turn> turn;  // the open turn: the one way to stop this one
    OptText session_id;
    OptText user_id;
    std::uint64_t start_seq = 0;  // the first message this turn pushes
    std::shared_ptr<ModelProvider> provider;
    std::uint64_t rounds_done = 0;
    std::uint64_t round = 0;
    std::uint32_t prompt_total = 0;
    std::uint32_t completion_total = 0;
    std::uint32_t cached_total = 0;
    std::uint64_t tool_money_micros = 0;
    bool out_of_budget = false;
    std::string reply;
    std::vector<ToolCallRequest> tool_calls;
    AnswerUsage usage;
    std::uint32_t attempt = 0;
    AnswerFilter filter;
    // How the round's answer ended, and whether it is the model's refusal.
    AnswerEnd answer_end = AnswerEnd::Whole;
    bool refusal = false;
    // The round's turn_start is recorded and its turn_end not yet.
    bool round_open = false;
    // The event of the pieces (piece()).
    std::optional<KernelEvent> piece_event;

    bool cancelled() const { return turn->stopping(); }
    KernelEvent token(std::string text, std::uint32_t from_attempt) const {
        return events::Token{StreamedText{.text = std::move(text), .final_answer = true}, pid, session_id, user_id,
                             platform::utc_now(), from_attempt};
    }
    // A piece of the answer's text through the answer's filter: the token
    // event of what the client is shown of it, if anything. It is one event
    // for all the pieces of the turn, its text and time written anew for
    // each, so that a piece copies no identity and its text keeps its room;
    // whoever moves it away says so with piece_taken().
    KernelEvent* piece(stream_event::Token& text) {
        refusal = refusal || text.refusal;
        if (!piece_event) {
            piece_event.emplace(
                events::Token{StreamedText{.text = {}, .final_answer = true}, pid, session_id, user_id, {}, 0});
        }
        auto& tok = std::get<events::Token>(piece_event->kind());
        if (!(text.refusal ? filter.refusal_piece(text.text, tok.text) : filter.text_piece(text.text, tok.text)))
            return nullptr;
        tok.refusal = text.refusal;
        tok.timestamp = platform::utc_now();
        tok.attempt = attempt;
        return &*piece_event;
    }
    void piece_taken() { piece_event.reset(); }
    // A new round's turn_start.
    KernelEvent round_start() {
        round_open = true;
        tool_calls.clear();
        usage = AnswerUsage{};
        attempt = 0;
        answer_end = AnswerEnd::Whole;
        refusal = false;
        return events::TurnStart{pid, session_id, user_id, round, platform::utc_now()};
    }
    // The open round's turn_end; a stopped round's says why, and so does
    // one whose answer the provider cut or filtered.
    KernelEvent round_end(OptText why) {
        round_open = false;
        if (!why && answer_end != AnswerEnd::Whole) why = std::string(answer_end_word(answer_end));
        return events::TurnEnd{pid, session_id, user_id, usage, platform::utc_now(), attempt, std::move(why), refusal};
    }
};

namespace {

// Takes the answer's pieces of text where they are read (in the handler of
// the model's socket, on the turn's thread) and emits them there when the
// turn's client and the stores take them at once, so a piece reaches the
// client without the round being woken for it. The round reads everything
// else, and finishes the emission of a piece that has to wait before it
// goes on (rest()).
class PieceTaker final : public StreamTaker {
public:
    PieceTaker(TurnState& st, TurnHost& host) : st_(st), host_(host), way_(host.piece_way(st.pid)) {}

    Took take(StreamItem& item) override {
        if (rest_) return Took::No;
        auto* event = std::get_if<StreamEvent>(&item);
        auto* text = event ? std::get_if<stream_event::Token>(event) : nullptr;
        if (text == nullptr || st_.cancelled()) return Took::No;
        if (auto* tok = st_.piece(*text)) {
            rest_ = host_.emit_piece_now(*way_, *tok);
            if (rest_) {
                st_.piece_taken();
                return Took::YesCall;
            }
        }
        return Took::Yes;
    }

    // What is left of a piece's emission, taken: the round does it first.
    std::optional<EmitRest> rest() { return std::exchange(rest_, std::nullopt); }

private:
    TurnState& st_;
    TurnHost& host_;
    std::unique_ptr<PieceWay> way_;  // found once for the round's pieces
    std::optional<EmitRest> rest_;
};

// {"round":N}, the meta of a round's messages (an answer's every turn).
std::string round_meta(std::uint64_t round) { return "{\"round\":" + std::to_string(round) + "}"; }

std::string first_chars(const std::string& text, std::size_t n) { return std::string(util::utf8_prefix(text, n)); }

// What the user is told of an answer the provider did not let end.
std::string_view not_whole_text(AnswerEnd end) {
    return end == AnswerEnd::Length ? "the answer was cut at the model's length limit"
                                    : "the provider's content filter stopped the answer";
}

// What the turn_end of a round stopped from outside says.
OptText stop_reason(const TurnEngine& turns, const TurnState& st) {
    if (auto why = st.turn->stopped()) return std::string(turn_end_word(*why));
    return std::string(turns.interrupting_turns() ? "interrupted" : "cancelled");
}

// How a failed model call is counted.
FailureKind model_failure_kind(const InferenceError& error) {
    switch (error.kind()) {
        case InferenceError::Kind::Provider: return FailureKind::ModelProvider;
        case InferenceError::Kind::RateLimited: return FailureKind::ModelRateLimited;
        case InferenceError::Kind::AuthFailed: return FailureKind::ModelAuthFailed;
        case InferenceError::Kind::ContextTooLong: return FailureKind::ModelContextTooLong;
        case InferenceError::Kind::Timeout: return FailureKind::ModelTimeout;
        case InferenceError::Kind::Unknown: break;
    }
    return FailureKind::ModelOther;
}

}  // namespace

TurnEngine::TurnEngine(TurnHost& host, ProcessTable& processes, SessionTable& sessions, BudgetBook& budgets,
                       ToolCatalog& tools)
    : host_(host), processes_(processes), sessions_(sessions), budgets_(budgets), tools_(tools) {
    rebuild_gates();
}

void TurnEngine::set_gate_limit(std::size_t limit) {
    gate_limit_ = std::max<std::size_t>(limit, 1);
    rebuild_gates();
}

void TurnEngine::set_interactive_reserve(std::size_t reserve) {
    interactive_reserve_ = reserve;
    rebuild_gates();
}

void TurnEngine::rebuild_gates() {
    gate_ = std::make_shared<async::FairSemaphore>(gate_limit_);
    const std::size_t kept = std::min(interactive_reserve_, gate_limit_ - 1);
    unattended_gate_ = std::make_shared<async::FairSemaphore>(gate_limit_ - kept);
}

struct TurnEngine::CallPermit {
    async::SemaphorePermit share;  // held by unattended turns only
    async::SemaphorePermit slot;
    void release() {
        slot.release();
        share.release();
    }
};

boost::asio::awaitable<TurnEngine::CallPermit> TurnEngine::call_permit(const Turn& turn) {
    // The gates of now: a limit set meanwhile makes new ones.
    auto share_gate = unattended_gate_;
    auto gate = gate_;
    CallPermit permit;
    // The share first: an unattended call waiting for it holds no slot.
    if (turn.unattended()) permit.share = co_await share_gate->acquire();
    permit.slot = co_await gate->acquire();
    co_return permit;
}

boost::asio::awaitable<void> TurnEngine::return_to_ready(const Pid& pid) {
    auto change = processes_.with(pid, [](Process& p) {
        ProcessState before = p.state;
        if (p.state.is_running()) p.state = ProcessState::ready();
        return std::pair(before, p.state);
    });
    if (!change) co_return;
    co_await host_.set_state(pid, change->first, change->second);
}

boost::asio::awaitable<void> TurnEngine::run_turn_for(const Pid& pid, std::shared_ptr<Turn> turn) {
    std::optional<ScopedTurn> owned;
    if (!turn) {
        turn = co_await open_turn(pid, InFlight::beside());
        owned.emplace(*this, turn);
    }
    // The process stays in the table until the turn is over, even when its session ends meanwhile.
    const ProcessHold hold = processes_.hold(pid);
    TurnState st;
    st.pid = pid;
    st.turn = std::move(turn);
    {
        EventIdentity id = sessions_.identity_of(pid);
        st.session_id = std::move(id.session_id);
        st.user_id = std::move(id.user_id);
    }

    // Admission: a process that is gone, over or blocked runs no turn (why, when it is there).
    ProcessState old_state;
    auto not_admitted = processes_.with(pid, [&](Process& p) -> const char* {
        if (p.state.is_terminated()) return "run_turn: process already terminal";
        if (p.state.is_blocked()) return "run_turn: process is blocked";
        old_state = p.state;
        p.state = ProcessState::running();
        return nullptr;
    });
    if (!not_admitted) log::warn(kKernelLogTarget, "run_turn: process not found", {{"pid", pid.short_str()}});
    else if (*not_admitted) log::debug(kKernelLogTarget, *not_admitted, {{"pid", pid.short_str()}});
    if (!not_admitted || *not_admitted) co_return;
    co_await host_.set_state(pid, old_state, ProcessState::running());

    auto start = processes_.with_shared(pid, [](const Process& p) { return p.context.next_seq(); });
    if (!start) co_return;
    st.start_seq = *start;

    // A turn abandoned from outside (its driver's deadline) is rolled back like a cancelled one.
    bool abandoned = false;
    try {
        // A budget or rate limit that refuses the turn says so and ends it.
        BudgetGate gate = budgets_.gate(pid);
        std::optional<KernelEvent> refused;
        if (auto* ex = std::get_if<BudgetGate::Exhausted>(&gate.v))
            refused.emplace(events::BudgetExhausted{pid, st.session_id, st.user_id, ex->level, ex->spent_total,
                                                    ex->max_total, platform::utc_now()});
        else if (auto* rl = std::get_if<BudgetGate::RateLimited>(&gate.v))
            refused.emplace(events::RateLimited{pid, st.session_id, st.user_id, 100, rl->available, rl->capacity,
                                                platform::utc_now()});
        if (refused) {
            co_await host_.emit_event(std::move(*refused));
            co_await return_to_ready(pid);
            co_return;
        }

        auto pending = processes_.with(pid, [](Process& p) {
            return std::pair(std::exchange(p.pending_notice, std::nullopt), std::exchange(p.pending_reply, std::nullopt));
        });
        if (!pending) co_return;
        if (pending->first && !util::is_blank(*pending->first)) {
            KernelEvent ev = st.token(*pending->first + "\n\n", 0);
            co_await host_.emit_event(std::move(ev));
        }
        if (pending->second) {
            std::size_t len = pending->second->size();
            KernelEvent tok = st.token(std::move(*pending->second), 0);
            co_await host_.emit_event(std::move(tok));
            KernelEvent end(events::TurnEnd{pid, st.session_id, st.user_id, AnswerUsage{}, platform::utc_now()});
            co_await host_.emit_event(std::move(end));
            co_await return_to_ready(pid);
            log::info(kKernelLogTarget, "hook short-circuit reply streamed", {{"pid", pid.short_str()}, {"len", len}});
            co_return;
        }

        auto model_config = processes_.with_shared(pid, [](const Process& p) { return p.model_config; });
        st.provider = host_.provider_for(model_config ? *model_config : std::nullopt);
        if (!st.provider) {
            log::debug(kKernelLogTarget, "no provider, simulating turn", {{"pid", pid.short_str()}});
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, simulated_pause_);
            co_await pause.async_wait(boost::asio::use_awaitable);
            co_await return_to_ready(pid);
            co_return;
        }

        for (;;) {
            if (st.rounds_done >= kMaxRounds) {
                co_await round_limit(st);
                co_return;
            }
            st.round = st.rounds_done++;
            bool running = processes_.with_shared(pid, [](const Process& p) { return p.state.is_running(); })
                               .value_or(false);
            if (!running) {
                log::debug(kKernelLogTarget, "process no longer running, stopping turn",
                           {{"pid", pid.short_str()}, {"round", st.round}});
                co_return;
            }
            if (st.cancelled()) {
                co_await rollback_cancelled_turn(pid, st.start_seq);
                co_return;
            }
            KernelEvent start = st.round_start();
            co_await host_.emit_event(std::move(start));
            RoundEnd end = co_await inference_round(st);
            if (end != RoundEnd::Done) co_return;
            if (st.tool_calls.empty()) {
                co_await end_of_turn(st);
                co_return;
            }
            if (!co_await tool_round(st)) co_return;
        }
    } catch (const std::exception& e) {
        if (!util::is_abandoned(e)) throw;
        abandoned = true;
    }
    if (abandoned) {
        co_await boost::asio::this_coro::reset_cancellation_state();
        // The round stopped where it waited still gets its end recorded.
        if (st.round_open) {
            KernelEvent end = st.round_end(stop_reason(*this, st));
            co_await host_.emit_event(std::move(end));
        }
        co_await rollback_cancelled_turn(pid, st.start_seq);
    }
}

namespace {

std::optional<InferenceRequest> build_request(ProcessTable& processes, const Pid& pid, const ToolRegistry& registry,
                                              const ModelProvider& provider) {
    // Held for changes: the context keeps what is written of it.
    return processes.with(pid, [&](Process& p) {
        InferenceRequest req;
        if (p.model && !util::is_blank(*p.model)) req.model = *p.model;
        std::optional<Message> lead;
        if (p.context.summary && !util::is_blank(p.context.summary->text))
            lead = Message::system("[Earlier conversation, summarized]\n" + p.context.summary->text);
        // A provider that writes the conversation gets it written here, where
        // it is kept: the history grows with every turn, and no copy of it
        // is made for the request, nor is what was written for the last one
        // written again.
        const std::span<const Message> first = lead ? std::span<const Message>(&*lead, 1) : std::span<const Message>();
        req.written = provider.write_context(first, p.context);
        if (!req.written) {
            if (lead) req.messages.push_back(std::move(*lead));
            req.messages.insert(req.messages.end(), p.context.messages.begin(), p.context.messages.end());
        }
        for (const auto& name : p.tools)
            if (auto it = registry.find(name); it != registry.end()) req.tools.push_back(it->second.definition);
        if (p.output_schema) {
            ToolDefinition done{"job_done",
                                "Call when you have completed your task. The arguments must match the required schema.",
                                *p.output_schema,
                                std::nullopt};
            auto it = std::find_if(req.tools.begin(), req.tools.end(),
                                   [](const ToolDefinition& d) { return d.name == "job_done"; });
            if (it != req.tools.end())
                *it = std::move(done);
            else
                req.tools.push_back(std::move(done));
        }
        req.max_tokens = std::min(p.budget.max_per_turn, kMaxRequestTokens);
        return req;
    });
}

}  // namespace

void TurnEngine::note_answer_without_marker(const Pid& pid) {
    auto session = sessions_.session_of_pid(pid);
    auto name = session ? std::optional(session->template_name)
                        : processes_.with_shared(pid, [](const Process& p) { return p.name; });
    if (!name) return;
    const std::string agent = std::move(*name);
    {
        std::lock_guard lock(unmarked_mu_);
        if (!unmarked_agents_.insert(agent).second) return;
    }
    log::warn(kKernelLogTarget,
              "the model answers agent '" + agent + "' without the " + std::string(kAnswerMarker) +
                  " line before its answer, so each answer reaches the client whole when it ends, not as it is "
                  "written (said once per agent)",
              {{"agent", agent}, {"pid", pid.short_str()}});
}

boost::asio::awaitable<TurnEngine::RoundEnd> TurnEngine::inference_round(TurnState& st) {
    const Pid pid = st.pid;
    using Clock = std::chrono::steady_clock;
    // The attempts of the round, their pauses and a wait the service asks
    // for end within the provider's limit for one call.
    std::optional<Clock::time_point> deadline;
    if (auto limit = st.provider->call_limit()) deadline = Clock::now() + *limit;
    std::string partial;  // the text of the latest failed attempt that had any
    for (;;) {
        st.attempt += 1;
        st.filter.reset();
        st.answer_end = AnswerEnd::Whole;
        st.refusal = false;
        std::optional<InferenceRequest> request;
        {
            auto registry = co_await tools_.read();
            request = build_request(processes_, pid, *registry, *st.provider);
        }
        if (!request) co_return RoundEnd::Gone;
        request->deadline = deadline;

        auto permit = co_await call_permit(*st.turn);
        std::optional<InferenceError> error;
        std::optional<StreamReceiver> stream;  // none when the call failed before its stream began
        auto started = co_await st.provider->complete(std::move(*request));
        if (!started.ok()) {
            error = started.error();
        } else {
            stream.emplace(std::move(started.value()));
            PieceTaker taker(st, host_);
            for (;;) {
                auto item = co_await stream->recv(taker);
                if (auto rest = taker.rest()) {
                    // A piece the taker could not emit at once; the reader
                    // came back for it.
                    co_await host_.finish_emit(std::move(*rest));
                    if (!item) continue;
                }
                if (!item) break;
                if (st.cancelled()) {
                    log::debug(kKernelLogTarget, "turn cancelled during inference stream",
                               {{"pid", pid.short_str()}, {"round", st.round}});
                    break;
                }
                if (auto* err = std::get_if<InferenceError>(&*item)) {
                    error = *err;
                    break;
                }
                auto& event = std::get<StreamEvent>(*item);
                if (auto* text = std::get_if<stream_event::Token>(&event)) {
                    // The piece goes to the turn's client here; a slow
                    // client holds the answer back (nothing is lost).
                    if (auto* tok = st.piece(*text)) {
                        KernelEvent ev(std::move(*tok));
                        st.piece_taken();
                        co_await host_.emit_event(std::move(ev));
                    }
                } else if (auto* call = std::get_if<stream_event::ToolCall>(&event)) {
                    log::debug(kKernelLogTarget, "tool call requested",
                               {{"pid", pid.short_str()}, {"tool", call->call.name}});
                    st.filter.tool_call();
                    KernelEvent ev(events::ToolCall{pid, st.session_id, st.user_id, call->call, platform::utc_now()});
                    co_await host_.emit_event(std::move(ev));
                    st.tool_calls.push_back(std::move(call->call));
                } else {
                    const auto& done = std::get<stream_event::Done>(event);
                    st.usage = done.usage;
                    st.answer_end = done.end;
                }
            }
        }

        if (error) {
            counters_.model_failed(model_failure_kind(*error));
            const std::string failure = (stream ? "stream error: " : "inference error: ") + error->to_string();
            if (!st.filter.reply().empty()) partial = st.filter.reply();
            auto delay = retry_pause_ * st.attempt;
            if (error->retry_after()) delay = std::max(delay, *error->retry_after());
            const bool retry = st.attempt <= 2 && error->retryable();
            const bool fits = !deadline || Clock::now() + delay < *deadline;
            auto say = [&](const char* what) {
                log::warn(kKernelLogTarget, what,
                          {{"pid", pid.short_str()},
                           {"round", st.round},
                           {"attempt", st.attempt},
                           {"error", failure},
                           {"delay_ms", static_cast<std::int64_t>(delay.count())}});
            };
            if (!retry || !fits) {
                if (retry) say("inference not retried: its pause would pass the call's limit");
                stream.reset();
                permit.release();
                // What arrived stays on record, marked as not the whole answer.
                if (!partial.empty()) {
                    const std::string meta = nlohmann::json{{"partial", true}, {"round", st.round}}.dump();
                    co_await host_.persist_message(pid, "assistant", "message", partial, meta);
                }
                co_await host_.block_process(pid, failure);
                co_return RoundEnd::GaveUp;
            }
            say(stream ? "stream error, retrying" : "inference failed, retrying");
            boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, delay);
            co_await pause.async_wait(boost::asio::use_awaitable);
            stream.reset();
            permit.release();
            st.tool_calls.clear();
            st.usage = AnswerUsage{};
            continue;
        }

        stream.reset();
        permit.release();
        if (!st.cancelled()) counters_.model_answered();
        const bool ended_unmarked = !st.cancelled() && st.tool_calls.empty() && !st.refusal &&
                                    !st.filter.saw_marker() && !util::is_blank(st.filter.reply());
        if (ended_unmarked) note_answer_without_marker(pid);
        for (auto& text : st.filter.stream_end(st.cancelled())) {
            KernelEvent tok = st.token(std::move(text), st.attempt);
            co_await host_.emit_event(std::move(tok));
        }
        st.out_of_budget = co_await consume_tokens(pid, st.usage);
        st.prompt_total += st.usage.prompt_tokens;
        st.completion_total += st.usage.completion_tokens;
        st.cached_total += st.usage.cached_tokens;
        log::debug(kKernelLogTarget, "consumed tokens",
                   {{"pid", pid.short_str()},
                    {"round", st.round},
                    {"prompt", st.usage.prompt_tokens},
                    {"completion", st.usage.completion_tokens},
                    {"cached", st.usage.cached_tokens},
                    {"estimated", st.usage.estimated}});
        KernelEvent end = st.round_end(st.cancelled() ? stop_reason(*this, st) : std::nullopt);
        co_await host_.emit_event(std::move(end));
        if (st.cancelled()) {
            co_await rollback_cancelled_turn(pid, st.start_seq);
            co_return RoundEnd::Cancelled;
        }
        st.reply = st.filter.take_reply();
        co_return RoundEnd::Done;
    }
}

boost::asio::awaitable<bool> TurnEngine::tool_round(TurnState& st) {
    const Pid pid = st.pid;
    std::string reply = std::exchange(st.reply, {});
    Message request = Message::assistant(reply);
    request.tool_calls = st.tool_calls;
    if (!processes_.with(pid, [&](Process& p) { p.context.push(request); })) co_return false;
    const nlohmann::json meta = {{"round", st.round}, {"tool_calls", nlohmann::json::parse(to_json_text(to_json(st.tool_calls)))}};
    co_await host_.persist_message(pid, "assistant", "tool_call", reply, meta.dump());

    for (const auto& call : st.tool_calls) {
        if (st.cancelled()) {
            co_await rollback_cancelled_turn(pid, st.start_seq);
            co_return false;
        }
        // Arguments nested past the bound reach no tool: the call fails with why.
        auto args = read_tool_arguments(call.arguments);
        std::optional<KernelResult<SyscallResult>> outcome;
        if (call.name.empty()) {
            // A call the stream gave no name runs nothing; the model is told.
            outcome.emplace(Err{KernelError::tool_not_found("the tool call names no tool")});
        } else if (args) {
            // Built as a named value: g++ 12 mishandles aggregate temporaries in a co_await's arguments.
            Syscall request = syscall::ToolCall{call.name, std::move(*args)};
            outcome.emplace(co_await host_.syscall(pid, std::move(request)));
        } else {
            outcome.emplace(SyscallResult(syscall_result::ToolResult{ToolResult::failure(std::move(args.error()))}));
        }
        std::string content;
        if (!outcome->ok()) {
            // The kernel call itself was refused: the model sees why, nothing else is recorded.
            counters_.failed(FailureKind::ToolFailed);
            content = "error: " + outcome->error().to_string();
        } else if (auto* done = std::get_if<syscall_result::ToolResult>(&outcome->value())) {
            ToolResult& result = done->result;
            st.tool_money_micros += result.cost.monetary_micros;
            std::optional<std::string> warning = co_await tools_.warning_for(call.name, result);
            std::optional<std::string> error;
            if (!result.success) {
                counters_.failed(FailureKind::ToolFailed);
                error = first_chars(result.content, 300);
            }
            KernelEvent ev(events::ToolResult{pid, st.session_id, st.user_id, call.name, result.content,
                                              result.success, warning, result.visual, platform::utc_now()});
            co_await host_.emit_event(std::move(ev));
            if (warning)
                co_await host_.persist_message(pid, "tool", "warning", call.name + ": " + *warning, round_meta(st.round));
            if (error) co_await host_.persist_message(pid, "tool", "error", call.name + ": " + *error, round_meta(st.round));
            content = std::move(result.content);
        }

        log::debug(kKernelLogTarget, "LLM tool_result: " + first_chars(content, 500) + "...",
                   {{"pid", pid.short_str()}, {"round", st.round}, {"tool", call.name}, {"len", content.size()}});
        // Kept with the conversation, so that a session resumed from the
        // store has the call's answer as this context has it.
        co_await host_.persist_message(pid, "tool", std::string(kToolResultKind), content,
                                         tool_result_meta(call.id, st.round));
        Message answer = Message::tool(call.id, std::move(content));
        processes_.with(pid, [&](Process& p) { p.context.push(std::move(answer)); });
    }
    log::debug(kKernelLogTarget, "tools executed, looping",
               {{"pid", pid.short_str()}, {"round", st.round}, {"tool_count", st.tool_calls.size()}});
    if (st.out_of_budget) {
        log::debug(kKernelLogTarget, "budget exhausted mid-turn, stopping", {{"pid", pid.short_str()}, {"round", st.round}});
        co_await return_to_ready(pid);
        co_await host_.emit_cost(pid, st.prompt_total, st.completion_total, st.cached_total, st.tool_money_micros);
        co_return false;
    }
    co_return true;
}

boost::asio::awaitable<void> TurnEngine::end_of_turn(TurnState& st) {
    const Pid pid = st.pid;
    // From here the answer is kept: a stop that came first takes it back,
    // one that comes later waits for the turn's end instead.
    const bool kept = st.turn->seal();
    if (!kept) {
        co_await rollback_cancelled_turn(pid, st.start_seq);
        co_return;
    }
    if (st.answer_end != AnswerEnd::Whole) {
        co_await answer_not_whole(st);
        co_return;
    }
    std::optional<Message> user_message;
    std::optional<Message> assistant_message;
    bool found = processes_.with(pid, [&](Process& p) {
        user_message = p.last_user_message;
        for (auto it = p.context.messages.rbegin(); !user_message && it != p.context.messages.rend(); ++it)
            if (it->role == Role::User) user_message = *it;
        if (!st.reply.empty()) {
            assistant_message = Message::assistant(st.reply);
            p.context.push(*assistant_message);
        }
    });
    if (!found) co_return;
    if (!st.reply.empty()) {
        const std::string meta = st.refusal ? nlohmann::json{{"refusal", true}, {"round", st.round}}.dump()
                                            : round_meta(st.round);
        co_await host_.persist_message(pid, "assistant", "message", st.reply, meta);
    }

    auto hooks = co_await host_.hooks_for(pid);
    log::debug(kKernelLogTarget, "firing after_turn hooks", {{"pid", pid.short_str()}, {"hook_count", hooks.size()}});
    std::optional<std::string> notice;
    for (const auto& entry : hooks) {
        std::optional<std::string> text;
        try {
            text = co_await entry.hook->after_turn(host_.build_hook_context(pid, entry), user_message,
                                                   assistant_message);
        } catch (const std::exception& e) {
            if (util::is_abandoned(e)) throw;
            counters_.failed(FailureKind::HookFailed);
            log::warn(kKernelLogTarget, "after_turn hook failed", {{"hook", entry.name}, {"error", e.what()}});
        }
        if (!notice && text && !util::is_blank(*text)) notice = std::move(text);
    }
    if (notice) {
        co_await host_.persist_message(pid, "hook", "hook", *notice);
        KernelEvent tok = st.token("\n\n" + *notice, 0);
        co_await host_.emit_event(std::move(tok));
    }
    log::debug(kKernelLogTarget, "turn complete (no tool calls)", {{"pid", pid.short_str()}, {"round", st.round}});
    co_await return_to_ready(pid);
    co_await host_.emit_cost(pid, st.prompt_total, st.completion_total, st.cached_total, st.tool_money_micros);
}

boost::asio::awaitable<void> TurnEngine::answer_not_whole(TurnState& st) {
    const Pid pid = st.pid;
    // What came is the conversation's, marked as not the whole answer; no
    // after-turn hook takes it for one.
    const bool found = processes_.with(pid, [&](Process& p) {
        if (!st.reply.empty()) p.context.push(Message::assistant(st.reply));
    });
    if (!found) co_return;
    if (!st.reply.empty()) {
        const std::string meta =
            nlohmann::json{{"finish_reason", answer_end_word(st.answer_end)}, {"partial", true}, {"round", st.round}}.dump();
        co_await host_.persist_message(pid, "assistant", "message", st.reply, meta);
    }
    counters_.failed(st.answer_end == AnswerEnd::Length ? FailureKind::AnswerLength : FailureKind::AnswerContentFilter);
    log::warn(kKernelLogTarget, std::string(not_whole_text(st.answer_end)),
              {{"pid", pid.short_str()}, {"round", st.round}, {"finish_reason", answer_end_word(st.answer_end)}});
    co_await return_to_ready(pid);
    co_await host_.emit_cost(pid, st.prompt_total, st.completion_total, st.cached_total, st.tool_money_micros);
    co_await host_.emit_process_event(pid, std::string(not_whole_text(st.answer_end)));
}

boost::asio::awaitable<void> TurnEngine::round_limit(TurnState& st) {
    const Pid pid = st.pid;
    counters_.failed(FailureKind::RoundLimit);
    log::warn(kKernelLogTarget, "exceeded max tool rounds (" + std::to_string(kMaxRounds) + "), yielding",
              {{"pid", pid.short_str()}});
    auto before = processes_.with(pid, [](Process& p) {
        p.context.push(Message::assistant(std::string(kRoundLimitMessage)));
        ProcessState old = p.state;
        p.state = ProcessState::blocked("max_tool_rounds");
        return old;
    });
    if (!before) co_return;
    co_await host_.set_state(pid, *before, ProcessState::blocked("max_tool_rounds"));
    co_await host_.persist_message(pid, "assistant", "message", std::string(kRoundLimitMessage), round_meta(kMaxRounds));
    co_await host_.emit_cost(pid, st.prompt_total, st.completion_total, st.cached_total, st.tool_money_micros);
    co_await host_.emit_process_event(pid, std::string(kRoundLimitMessage));
}

}  // namespace corvane
