#pragma once
// What the turn engine asks of the kernel it runs in, besides the parts it
// holds (the process, session and budget tables, the tool catalog): the
// processes' states changed, events emitted and tapped, messages stored,
// kernel calls made for a process, providers and hooks. The kernel
// implements it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/kernel/event_tap.hpp"
#include "corvane/kernel/hook.hpp"
#include "corvane/kernel/process.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/error.hpp"
#include "corvane/values/event.hpp"
#include "corvane/values/pid.hpp"
#include "corvane/values/syscall.hpp"

namespace corvane {

class KernelListener;

// What is left to do of a streamed piece's emission that could not all be
// done at once (TurnHost::emit_piece_now): all of it, its tap's take, or its
// delivery to the listeners from one on.
struct EmitRest {
    enum class From : std::uint8_t { Start, Tap, Listener };
    KernelEvent event;
    From from = From::Start;
    std::shared_ptr<EventTap> tap;  // From::Tap: it takes the event, then every listener does
    // From::Listener: the list it is handed to, from the one at `listener` on.
    const std::vector<std::shared_ptr<KernelListener>>* listeners = nullptr;
    std::size_t listener = 0;
};
class ModelProvider;

// What a round of a running turn emits its pieces through (TurnHost::piece_way).
class PieceWay {
public:
    virtual ~PieceWay() = default;
};

class TurnHost {
public:
    virtual ~TurnHost() = default;

    // The provider of a process's pinned model configuration (none: the default).
    virtual std::shared_ptr<ModelProvider> provider_for(const std::optional<std::string>& model_config) const = 0;
    virtual boost::asio::awaitable<void> set_state(const Pid& pid, ProcessState from, ProcessState to) = 0;
    virtual boost::asio::awaitable<void> block_process(const Pid& pid, std::string reason) = 0;

    virtual boost::asio::awaitable<void> emit_event(KernelEvent event) = 0;
    // The way the streamed pieces of a round of a running turn of `pid` go,
    // found when the round begins; held by the round, on its thread.
    virtual std::unique_ptr<PieceWay> piece_way(const Pid& pid) = 0;
    // A streamed piece of a running turn emitted without waiting, when its
    // process's one tap and every listener take it at once (the piece is
    // not the first of a run): nothing then, and the event is left as it
    // was, for the next piece; else what is left to do, which holds the
    // event (moved from `event`) and which finish_emit does before anything
    // else is emitted for the process. It looks nothing up and takes no
    // lock while the way's process keeps its taps.
    virtual std::optional<EmitRest> emit_piece_now(PieceWay& way, KernelEvent& event) = 0;
    virtual boost::asio::awaitable<void> finish_emit(EmitRest rest) = 0;
    // An `error` event for the process.
    virtual boost::asio::awaitable<void> emit_process_event(const Pid& pid, std::string message) = 0;
    // A `cost` event priced with the process's pricing, plus `extra_micros`.
    virtual boost::asio::awaitable<void> emit_cost(const Pid& pid, std::uint32_t prompt, std::uint32_t completion,
                                                   std::uint32_t cached, std::uint64_t extra_micros) = 0;
    // Adds a tap to the process's events until untap_events; false when
    // there is no such process.
    virtual bool tap_events(const Pid& pid, std::shared_ptr<EventTap> tap) = 0;
    virtual void untap_events(const Pid& pid, const EventTap* tap) = 0;

    // Queues one message of the process's session for the message store.
    virtual boost::asio::awaitable<void> persist_message(const Pid& pid, const std::string& role,
                                                         const std::string& kind, const std::string& content,
                                                         const std::optional<std::string>& meta = std::nullopt) = 0;
    // Completes once what was emitted and queued for the process is stored
    // (kernel.hpp says how); the error says which store cannot keep it now.
    virtual boost::asio::awaitable<Result<void>> sync_stores(std::optional<Pid> pid) = 0;

    // One kernel call of a process (a tool call of its model).
    virtual boost::asio::awaitable<KernelResult<SyscallResult>> syscall(const Pid& caller, Syscall request) = 0;
    // The hooks of the process, in its list order, and the context one is called with.
    virtual boost::asio::awaitable<std::vector<HookEntry>> hooks_for(const Pid& pid) = 0;
    virtual HookContext build_hook_context(const Pid& pid, const HookEntry& entry) const = 0;

    // What keeps the kernel alive while a turn runs (none for one that is not shared).
    virtual std::shared_ptr<const void> keep_alive() = 0;
};

}  // namespace corvane
