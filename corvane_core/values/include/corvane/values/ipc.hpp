#pragma once
// What processes send each other: signals, spawn requests and results,
// inter-process messages.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/config/boxed_value.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/values/message.hpp"
#include "corvane/values/pid.hpp"

namespace corvane {

enum class Signal : std::uint8_t { Terminate = 0, Pause = 1, Resume = 2, Interrupt = 3 };

struct SpawnRequestPayload {
    std::string name;
    std::string instructions;
    std::optional<std::vector<Message>> context;
    friend bool operator==(const SpawnRequestPayload&, const SpawnRequestPayload&) = default;
};

struct SpawnResultPayload {
    Pid child_pid;
    bool success = false;
    std::string output;
    friend bool operator==(const SpawnResultPayload&, const SpawnResultPayload&) = default;
};

// Text, Json (boxed), Signal, SpawnRequest, SpawnResult, in this order.
using IpcPayload = std::variant<std::string, config::Boxed<Json>, Signal, SpawnRequestPayload, SpawnResultPayload>;

struct IpcMessage {
    Pid from;
    Pid to;
    IpcPayload payload;
};

}  // namespace corvane
