#pragma once
// The published site (site.hpp): empty until a load succeeds. Start-up and
// the reload paths replace it under the write lock
// (corvane/async/rw_lock.hpp); requests read it.
#include <memory>
#include <optional>

namespace corvane::async {
template <class T>
class AsyncRwLock;
}

namespace brenlow::site {

struct Site;

using SiteSlot = std::shared_ptr<corvane::async::AsyncRwLock<std::optional<std::shared_ptr<const Site>>>>;
SiteSlot new_site_slot();

}  // namespace brenlow::site
