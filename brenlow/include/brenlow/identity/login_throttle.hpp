#pragma once
// The limits on failed web logins, by client address and by account.
//
// By address: after kFreeFailures failed logins from one client address (on
// any account, each within kWindow of the one before), each further failure
// makes the address wait before it is heard again, twice as long each time
// (1 s, 2 s, 4 s ... up to kLongestWait); meanwhile even its right password
// is answered 429.
//
// By account: at most kAccountFailures failed logins in kWindow on one
// account, from all addresses together. Past that the account hears only
// the clients that logged into it before, by their address or by the device
// cookie the server set at that login, until the oldest of those failures
// is kWindow old; every other client is answered 429 without its password
// being checked.
//
// A success clears its own account's count and the failures its address had
// on that account, nothing else. An attempt is counted as failed when it is
// heard, before its password is checked, so that attempts sent together are
// limited as attempts sent one after the other. Everything is kept in
// memory (a restart forgets it); times come from the monotonic clock (a
// test's manual clock).
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane/platform/clock.hpp"

namespace brenlow::identity {

class LoginThrottle {
public:
    static constexpr unsigned kFreeFailures = 3;
    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{300};
    static constexpr std::size_t kAccountFailures = 100;
    static constexpr std::chrono::seconds kWindow{3600};
    // Addresses kept at most; beyond it the one whose last failure is oldest goes.
    static constexpr std::size_t kMaxAddresses = 10000;
    // Addresses and devices each account remembers, the most recent ones.
    static constexpr std::size_t kKnownClients = 64;

    struct Attempt {
        // The user name tried, when some user has it; nothing for a name no
        // user has (only the address limit applies).
        std::optional<std::string> account;
        std::string address;
        // The device cookie the client sent, if any.
        std::optional<std::string> device;
    };

    enum class Limit { None, Address, Account };
    struct Verdict {
        Limit limit = Limit::None;
        corvane::platform::MonoDuration wait{};  // until the attempt would be heard
        bool heard() const { return limit == Limit::None; }
    };

    // Whether the attempt is heard now; a heard attempt is counted as failed.
    Verdict begin(const Attempt& attempt);
    // The attempt's password was right: clears what begin() counted as the
    // rules above say, and remembers its address and device for the account.
    // The device token to set on the client: the one it sent when its account
    // knows it, else a new one.
    std::string succeeded(const Attempt& attempt);

private:
    struct AddressEntry {
        std::map<std::string, unsigned> failures;  // by account ("" for names no user has)
        unsigned total = 0;
        corvane::platform::MonoInstant last{};          // the last failure
        corvane::platform::MonoInstant heard_again{};   // no attempt is heard before it
    };
    // The most recent keys first-in, at most kKnownClients.
    using Known = std::deque<std::string>;
    struct AccountEntry {
        std::deque<corvane::platform::MonoInstant> failures;  // the last kAccountFailures at most
        Known addresses;
        Known devices;
    };
    AddressEntry& address_entry(const std::string& address, corvane::platform::MonoInstant now);

    std::mutex mu_;
    std::unordered_map<std::string, AddressEntry> addresses_;
    std::unordered_map<std::string, AccountEntry> accounts_;
};

}  // namespace brenlow::identity
