#pragma once
// Where the configuration is read from (source.hpp), shared behind a
// read-write lock (corvane/async/rw_lock.hpp) by the reloads that update it
// and the pages that show it; named here only.
#include <memory>

namespace corvane::async {
template <class T>
class AsyncRwLock;
}

namespace brenlow::config {

struct ConfigSourceInfo;

using SharedSourceInfo = std::shared_ptr<corvane::async::AsyncRwLock<ConfigSourceInfo>>;

}  // namespace brenlow::config
