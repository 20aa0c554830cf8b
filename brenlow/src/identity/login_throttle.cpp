/*
 * Limits password guessing by client address and by account. Each attempt that begin lets through
 * is booked as a failure at once, and succeeded takes it back after a correct password, so a
 * failed login needs no further call. Both methods work on the same two tables under one mutex.
 */
#include "brenlow/identity/login_throttle.hpp"

#include <algorithm>

#include "brenlow/identity/login.hpp"

namespace brenlow::identity {

using corvane::platform::MonoDuration;
using corvane::platform::MonoInstant;

namespace {

bool knows(const std::deque<std::string>& known, const std::string& key) {
    return std::find(known.begin(), known.end(), key) != known.end();
}

// `key` as the most recent of `known`, which keeps the latest `most`.
void remember(std::deque<std::string>& known, const std::string& key, std::size_t most) {
    // Erasing first moves a known key to the end instead of storing it twice, so repeated logins
    // from one client do not push out the others.
    if (auto it = std::find(known.begin(), known.end(), key); it != known.end()) known.erase(it);
    known.push_back(key);
    while (known.size() > most) known.pop_front();
}

}  // namespace

// Must be called with mu_ held; the reference is valid until the entry is erased.
LoginThrottle::AddressEntry& LoginThrottle::address_entry(const std::string& address, MonoInstant now) {
    auto it = addresses_.find(address);
    if (it != addresses_.end()) {
        // Failures an hour apart start again from nothing.
        if (now - it->second.last >= kWindow && it->second.heard_again <= now) it->second = AddressEntry{};
        return it->second;
    }
    if (addresses_.size() >= kMaxAddresses) {
        // A full table first loses the entries that are an hour idle and not waiting. If none are,
        // the one with the oldest attempt goes, so the table stays within kMaxAddresses.
        std::erase_if(addresses_, [now](const auto& item) {
            return now - item.second.last >= kWindow && item.second.heard_again <= now;
        });
        if (addresses_.size() >= kMaxAddresses) {
            auto oldest = std::min_element(addresses_.begin(), addresses_.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            });
            addresses_.erase(oldest);
        }
    }
    return addresses_[address];
}

LoginThrottle::Verdict LoginThrottle::begin(const Attempt& attempt) {
    const MonoInstant now = corvane::platform::mono_now();
    std::lock_guard lock(mu_);
    AddressEntry& from = address_entry(attempt.address, now);
    // A refused attempt is not counted and does not lengthen the wait.
    if (from.heard_again > now) return {Limit::Address, from.heard_again - now};
    if (attempt.account) {
        AccountEntry& account = accounts_[*attempt.account];
        while (!account.failures.empty() && now - account.failures.front() >= kWindow) account.failures.pop_front();
        // A client that has logged in to this account before is let past the account limit, so
        // strangers' failures do not lock out its owner. The address limit still applies to it.
        const bool known = knows(account.addresses, attempt.address) ||
                           (attempt.device && knows(account.devices, *attempt.device));
        if (account.failures.size() >= kAccountFailures && !known)
            return {Limit::Account, account.failures.front() + kWindow - now};
        account.failures.push_back(now);
        while (account.failures.size() > kAccountFailures) account.failures.pop_front();
    }
    from.failures[attempt.account.value_or("")] += 1;
    from.total += 1;
    from.last = now;
    if (from.total >= kFreeFailures) {
        // The attempt that reaches kFreeFailures sets kFirstWait, the next one twice that, and
        // three more failures than kFreeFailures give eight times. The cap of 16 keeps the shift
        // in range.
        const unsigned doublings = std::min(from.total - kFreeFailures, 16u);
        from.heard_again = now + std::min<MonoDuration>(kFirstWait * (1u << doublings), kLongestWait);
    }
    return {};
}

std::string LoginThrottle::succeeded(const Attempt& attempt) {
    std::lock_guard lock(mu_);
    if (auto it = addresses_.find(attempt.address); it != addresses_.end()) {
        AddressEntry& from = it->second;
        if (auto own = from.failures.find(attempt.account.value_or("")); own != from.failures.end()) {
            // Just this account's failures are forgiven. With 3 on it and 4 on other names, the
            // total falls from 7 to 4, so one valid login does not wipe out guesses at other
            // accounts.
            from.total -= std::min(from.total, own->second);
            from.failures.erase(own);
        }
        if (from.total < kFreeFailures) from.heard_again = MonoInstant{};
        if (from.total == 0) addresses_.erase(it);
    }
    std::string device = attempt.device.value_or("");
    if (!attempt.account) return device.empty() ? new_session_token() : device;
    AccountEntry& account = accounts_[*attempt.account];
    account.failures.clear();
    // A device token is kept if this account already knows it; otherwise a new one is made, so a
    // client cannot pick its own.
    if (!attempt.device || !knows(account.devices, *attempt.device)) device = new_session_token();
    remember(account.addresses, attempt.address, kKnownClients);
    remember(account.devices, device, kKnownClients);
    return device;
}

}  // namespace brenlow::identity
