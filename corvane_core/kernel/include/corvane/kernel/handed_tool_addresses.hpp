#pragma once
// The tools' address rules handed on to a program of ours that does a
// call's work in a process another program starts (the PDF exporter, which
// Tabulon starts for the office-documents tool): the starter puts them in
// the environment of what it starts, and the program takes them up, so that
// a page it opens reaches what the caller's own tools reach and nothing
// more. Without them a program keeps the defaults (tool_reach.hpp).
#include <string>
#include <string_view>

#include "corvane/http/address_guard.hpp"
#include "corvane/util/result.hpp"

namespace corvane {

inline constexpr std::string_view kToolAddressesEnv = "CORVANE_TOOL_ADDRESSES";

// The rules as one JSON text: the admitted hosts, the server's own
// listening addresses with the machine's addresses that lead to them, and
// the setting a refusal names. A test's resolver table is not carried.
std::string tool_addresses_text(const http::AddressPolicy& policy);

// The rules of such a text; the failure says what is wrong with it.
Result<http::AddressPolicy, std::string> read_tool_addresses(std::string_view text);

// The rules in force, with the address rules of CORVANE_TOOL_ADDRESSES when
// it is set and not empty. A text that does not read leaves them as they
// were and is the failure, naming the variable.
Result<void, std::string> adopt_handed_tool_addresses();

}  // namespace corvane
