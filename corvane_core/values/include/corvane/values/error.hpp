/*
 * Gives kernel operations a single failure value: a kind to branch on and a text with the
 * particulars. The constructor is private, so errors are built through the named factories, which
 * fix whether a kind carries a detail. KernelResult then brings either a T or such an error back
 * to the caller.
 */
#pragma once
// The kernel's one error kind.
#include <cstdint>
#include <string>

#include "corvane/util/result.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {

class KernelError {
public:
    enum class Kind : std::uint8_t {
        ProcessNotFound = 0,
        ToolNotFound = 1,
        AccessDenied = 2,
        BudgetExhausted = 3,
        InvalidState = 4,
        ChannelClosed = 5,
        CheckpointNotFound = 6,
        StateStoreNotConfigured = 7,
        StateError = 8,
    };

    static KernelError process_not_found(std::string what) { return {Kind::ProcessNotFound, std::move(what)}; }
    // Keeps only the first eight characters of the identifier, so the full one cannot be read back
    // from detail().
    static KernelError process_not_found(const Pid& pid) { return {Kind::ProcessNotFound, pid.short_str()}; }
    static KernelError tool_not_found(std::string name) { return {Kind::ToolNotFound, std::move(name)}; }
    static KernelError access_denied(std::string why) { return {Kind::AccessDenied, std::move(why)}; }
    static KernelError budget_exhausted() { return {Kind::BudgetExhausted, {}}; }
    static KernelError invalid_state(std::string why) { return {Kind::InvalidState, std::move(why)}; }
    static KernelError channel_closed() { return {Kind::ChannelClosed, {}}; }
    static KernelError checkpoint_not_found() { return {Kind::CheckpointNotFound, {}}; }
    static KernelError state_store_not_configured() { return {Kind::StateStoreNotConfigured, {}}; }
    static KernelError state_error(std::string why) { return {Kind::StateError, std::move(why)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

    // The display text, e.g. "process not found: 1a2b3c4d" or "budget exhausted".
    std::string to_string() const;

    // Compares the detail as well as the kind: two AccessDenied errors with different reasons are
    // unequal, so test kind() to ask for the category.
    friend bool operator==(const KernelError&, const KernelError&) = default;

private:
    KernelError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
    Kind kind_;
    std::string detail_;
};

template <class T>
using KernelResult = Result<T, KernelError>;

}  // namespace corvane
