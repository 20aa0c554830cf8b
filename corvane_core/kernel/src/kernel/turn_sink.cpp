/*
 * By default a sink takes no event: the answer is false.
 */
#include "corvane/kernel/turn_sink.hpp"

namespace corvane {

bool TurnSink::try_take(TurnEvent&) { return false; }

}  // namespace corvane
