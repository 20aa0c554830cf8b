/*
 * Starts threads with a chosen stack size through pthreads, names threads, and reads a thread's
 * processor time. A detached thread takes ownership of its body, while a StackThread keeps the
 * body in a heap-allocated Impl and joins before letting go of it. Failures to start come back as
 * the system's error text.
 */
#include "corvane/platform/thread.hpp"

#include <pthread.h>
#include <time.h>

#include <cstring>
#include <type_traits>

namespace corvane::platform {

struct StackThread::Impl {
    pthread_t id{};
    bool joined = false;
    std::function<void()> body;
};

namespace {

void* thread_main(void* arg) {
    // Borrowed: the StackThread still owns the Impl, and joins before freeing it.
    auto* impl = static_cast<StackThread::Impl*>(arg);
    impl->body();
    return nullptr;
}

void* detached_main(void* arg) {
    // Takes over the pointer that start_detached gave up, so the body is freed when this function
    // ends.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

// The system keeps 15 bytes of a thread's name and refuses a longer one.
std::string system_name(std::string_view name) { return std::string(name.substr(0, 15)); }

}  // namespace

void name_this_thread(std::string_view name) { pthread_setname_np(pthread_self(), system_name(name).c_str()); }

void name_thread(std::thread& thread, std::string_view name) {
    if (thread.joinable()) pthread_setname_np(thread.native_handle(), system_name(name).c_str());
}

Result<void, std::string> start_detached(std::function<void()> body, std::size_t stack_bytes) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return Err{std::string(std::strerror(rc))};
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id{};
    const int rc = pthread_create(&id, &attr, &detached_main, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return Err{std::string(std::strerror(rc))};
    // Released only after a successful start; on the error return above, the unique_ptr still
    // frees the body. The new thread may already have run and deleted it by now, so the pointer
    // must not be used here.
    owned.release();  // the thread owns it now
    return {};
}

Result<StackThread, std::string> StackThread::start(std::function<void()> body, std::size_t stack_bytes) {
    auto impl = std::make_unique<Impl>();
    impl->body = std::move(body);
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return Err{std::string(std::strerror(rc))};
    pthread_attr_setstacksize(&attr, stack_bytes);
    // The thread keeps this raw address. Moving a StackThread moves just the unique_ptr, so the
    // Impl stays where it is.
    const int rc = pthread_create(&impl->id, &attr, &thread_main, impl.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return Err{std::string(std::strerror(rc))};
    return StackThread(std::move(impl));
}

StackThread::StackThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StackThread::StackThread(StackThread&&) noexcept = default;
StackThread& StackThread::operator=(StackThread&& other) noexcept {
    if (this != &other) {
        // Waits for the thread held so far; replacing impl_ first would free a body that may still
        // be running.
        join();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
StackThread::~StackThread() { join(); }

static_assert(std::is_same_v<clockid_t, int>, "a thread's clock is kept as an int");

// The clock id is taken on the thread to be measured, and read() can then be called from another
// one. A clock that could not be obtained stays invalid and reads as nullopt.
ThreadCpuClock ThreadCpuClock::of_this_thread() {
    ThreadCpuClock clock;
    clockid_t id{};
    if (pthread_getcpuclockid(pthread_self(), &id) == 0) {
        clock.id_ = id;
        clock.valid_ = true;
    }
    return clock;
}

std::optional<std::chrono::nanoseconds> ThreadCpuClock::read() const {
    if (!valid_) return std::nullopt;
    timespec ts{};
    if (clock_gettime(id_, &ts) != 0) return std::nullopt;
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool StackThread::joinable() const { return impl_ && !impl_->joined; }

void StackThread::join() {
    // Makes a second join harmless, and a join on a moved-from object, whose impl_ is null.
    if (!joinable()) return;
    pthread_join(impl_->id, nullptr);
    impl_->joined = true;
}

}  // namespace corvane::platform
