#pragma once
// The turn engine: runs the turns of processes (admission, budget gate,
// inference rounds with their retries and tool calls), charges their usage
// and keeps the turn running state: the turns in flight, the interrupt flag,
// the turn gate and the pauses. It is the kernel's turn runner
// (turn_runner.hpp).
//
// It runs the turns of the kernel it is part of: it holds the parts it
// reads and writes (the process, session and budget tables, the tool
// catalog) and asks the rest of the kernel through its TurnHost.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "corvane/kernel/running_turn.hpp"
#include "corvane/kernel/turn_counters.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/turn_stats.hpp"

namespace corvane {

namespace async {
class FairSemaphore;
}

class BudgetBook;
class ProcessTable;
class SessionTable;
class ToolCatalog;
class TurnHost;
struct TurnState;

class TurnEngine final : public TurnRunner {
public:
    TurnEngine(TurnHost& host, ProcessTable& processes, SessionTable& sessions, BudgetBook& budgets,
               ToolCatalog& tools);
    TurnEngine(const TurnEngine&) = delete;
    TurnEngine& operator=(const TurnEngine&) = delete;

    // ---- running turns ----
    // Runs one turn of the process. `turn` is the open turn that may stop it
    // and that keeps its answer; without one, the run opens its own and ends
    // it, so that every turn is stopped the same way.
    boost::asio::awaitable<void> run_turn_for(const Pid& pid, std::shared_ptr<Turn> turn = nullptr) override;
    // Charges one answer's usage; true when the process's own budget is now exhausted.
    boost::asio::awaitable<bool> consume_tokens(const Pid& pid, AnswerUsage usage);
    // The turn runner: see turn_runner.hpp.
    boost::asio::awaitable<TurnOutcome> run_and_stream(TurnToRun turn, std::shared_ptr<TurnSink> sink, bool quiet,
                                                       bool keep_text = true) override;
    boost::asio::awaitable<TurnOutcome> run_and_collect(TurnToRun turn,
                                                        std::optional<std::uint64_t> timeout_secs) override;

    // ---- the turns in flight ----
    // The turns opened and not ended yet. Whoever starts a turn opens it
    // first; its driver ends it. A server that stops lets them end for a
    // while, then stops the rest where they wait (interrupt_turns): each
    // records its round's turn_end with the reason "interrupted", and its
    // driver's outcome says "interrupted". A turn opened after that is
    // stopped at once.
    // Opens a turn: see turn_runner.hpp.
    boost::asio::awaitable<std::shared_ptr<Turn>> open_turn(const Pid& pid, InFlight others) override;
    void end_turn(const std::shared_ptr<Turn>& turn) override;
    // The newest open turn of `pid`, if any.
    std::shared_ptr<Turn> turn_of(const Pid& pid) const;
    // Whether `pid` has an open turn: its driver waits for the stores at its end.
    bool has_turn(const Pid& pid) const;
    std::size_t turns_in_flight() const;
    void interrupt_turns();
    bool interrupting_turns() const { return interrupting_turns_.load(); }

    // ---- what the turns came to ----
    // Their outcomes, tokens, times and failures, and the model calls'.
    TurnCounters& counters() { return counters_; }
    const TurnCounters& counters() const { return counters_; }

    // ---- settings ----
    // The permits of model calls: 16 until a limit is set.
    const std::shared_ptr<async::FairSemaphore>& gate() const { return gate_; }
    // The share of them that unattended turns (Turn::unattended) may hold
    // at once: the limit less the permits kept for interactive turns.
    const std::shared_ptr<async::FairSemaphore>& unattended_gate() const { return unattended_gate_; }
    // A new gate of `limit` permits (at least 1).
    void set_gate_limit(std::size_t limit);
    // The permits unattended turns leave to interactive ones: at most the
    // limit less one, so that unattended turns always have one (1 until set).
    void set_interactive_reserve(std::size_t reserve);
    // Pause of a process without a provider (tests shorten it).
    void set_simulated_turn_pause(std::chrono::milliseconds pause) { simulated_pause_ = pause; }
    // Base of the pause between inference attempts (attempt x base).
    void set_retry_pause(std::chrono::milliseconds base) { retry_pause_ = base; }

private:
    enum class RoundEnd { Done, GaveUp, Cancelled, Gone };
    // A new turn of `pid`, opened under `lock` (on turns_mu_), which it lets go.
    std::shared_ptr<Turn> add_turn(const Pid& pid, std::unique_lock<std::mutex>& lock);
    boost::asio::awaitable<void> return_to_ready(const Pid& pid);
    // Takes back the context writes of a stopped turn (every message pushed since
    // `start_seq`) and returns a Running process to Ready.
    boost::asio::awaitable<void> rollback_cancelled_turn(const Pid& pid, std::uint64_t start_seq);
    // The permits of one model call of the turn: its share first when it is unattended.
    struct CallPermit;
    boost::asio::awaitable<CallPermit> call_permit(const Turn& turn);
    void rebuild_gates();
    boost::asio::awaitable<RoundEnd> inference_round(TurnState& st);
    boost::asio::awaitable<bool> tool_round(TurnState& st);
    boost::asio::awaitable<void> end_of_turn(TurnState& st);
    // The end of a turn whose answer the provider cut or filtered: what came
    // is kept, marked as partial, and the turn's error says why.
    boost::asio::awaitable<void> answer_not_whole(TurnState& st);
    boost::asio::awaitable<void> round_limit(TurnState& st);
    // Says once per agent that its model answers without the answer marker.
    void note_answer_without_marker(const Pid& pid);

    TurnHost& host_;
    ProcessTable& processes_;
    SessionTable& sessions_;
    BudgetBook& budgets_;
    ToolCatalog& tools_;
    std::shared_ptr<async::FairSemaphore> gate_;
    std::shared_ptr<async::FairSemaphore> unattended_gate_;
    std::size_t gate_limit_ = 16;
    std::size_t interactive_reserve_ = 1;
    std::chrono::milliseconds simulated_pause_{100};
    std::chrono::milliseconds retry_pause_{500};
    // The turns in flight by process.
    mutable std::mutex turns_mu_;
    std::multimap<Pid, std::shared_ptr<Turn>> turns_in_flight_;
    std::atomic<bool> interrupting_turns_{false};
    // The agents whose model was seen answering without the answer marker.
    std::mutex unmarked_mu_;
    std::set<std::string> unmarked_agents_;
    TurnCounters counters_;
};

}  // namespace corvane
