#pragma once
// A handler that wakes others as it goes (a socket's readiness handed to a
// library that delivers what it read through callbacks, say) may gather the
// completions it makes and run them itself once its own work is done: on
// its thread and in the order they were made, instead of one round of the
// scheduler each (a round that also asks the reactor whether anything is
// ready). What those completions make in turn joins the batch, up to a bound;
// the rest is posted as usual.
//
// Only completions for handlers of the batch's own execution context are
// gathered, so nothing reaches a context that might have stopped meanwhile;
// each runs through its own executor (a strand stays a strand). Nothing runs
// while the batch is being filled: a completion made inside a library's
// callback runs after the library has returned.
//
//   void on_ready() {
//       CompletionBatch batch(context);
//       library_call();   // completions made here are gathered
//       batch.run();      // ... and run here
//   }
//
// A batch that is not run (an exception on the way) posts what it holds.
// In a coroutine a batch begins and ends between two suspensions: it is a
// scope of the thread, not of the coroutine.

#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>

#include <cassert>
#include <cstddef>
#include <memory>
#include <utility>

namespace corvane::async::detail {

class CompletionBatch {
public:
    explicit CompletionBatch(boost::asio::execution_context& context) noexcept
        : context_(&context), outer_(current()) {
        current() = this;
    }

    ~CompletionBatch() {
        // Batches nest: each ends on the thread it began on, before the
        // batch around it. One left open across a coroutine's suspension
        // breaks that (others begin and end meanwhile) and sends later
        // completions to a batch that is over.
        assert(current() == this);
        taking_ = false;
        while (auto item = pop()) item->post();
        current() = outer_;
    }

    CompletionBatch(const CompletionBatch&) = delete;
    CompletionBatch& operator=(const CompletionBatch&) = delete;

    // Runs what was gathered, and what that gathers meanwhile, up to the
    // bound; posts the rest.
    void run() {
        std::size_t ran = 0;
        while (auto item = pop()) {
            if (ran == kMostRuns) taking_ = false;
            if (!taking_) {
                item->post();
                continue;
            }
            ++ran;
            item->run();
        }
        taking_ = false;
    }

    // Takes the completion `handler`, which runs through `executor` (moved
    // from only when it returns true), when a batch for the executor's
    // context is open on this thread.
    template <class Executor, class Handler>
    static bool take(boost::asio::execution_context& context, const Executor& executor, Handler& handler) {
        CompletionBatch* batch = current();
        if (!batch || !batch->taking_ || batch->context_ != &context) return false;
        batch->push(std::make_unique<Held<Executor, Handler>>(executor, std::move(handler)));
        return true;
    }

private:
    // Completions a batch runs itself at most; a handler that keeps waking
    // others never holds its thread from the reactor for long.
    static constexpr std::size_t kMostRuns = 64;

    struct Item {
        virtual ~Item() = default;
        // Gathered and run once per completion: from the thread's recycled
        // blocks, as Asio's own handlers are.
        static void* operator new(std::size_t size) { return boost::asio::recycling_allocator<unsigned char>().allocate(size); }
        static void operator delete(void* p, std::size_t size) {
            boost::asio::recycling_allocator<unsigned char>().deallocate(static_cast<unsigned char*>(p), size);
        }
        virtual void run() = 0;
        virtual void post() = 0;
        std::unique_ptr<Item> next;
    };

    template <class Executor, class Handler>
    struct Held final : Item {
        Held(const Executor& ex, Handler&& h) : executor(ex), handler(std::move(h)) {}
        void run() override { boost::asio::dispatch(executor, std::move(handler)); }
        void post() override { boost::asio::post(executor, std::move(handler)); }
        Executor executor;
        Handler handler;
    };

    static CompletionBatch*& current() noexcept {
        thread_local CompletionBatch* batch = nullptr;
        return batch;
    }

    void push(std::unique_ptr<Item> item) {
        Item* raw = item.get();
        if (last_)
            last_->next = std::move(item);
        else
            first_ = std::move(item);
        last_ = raw;
    }

    std::unique_ptr<Item> pop() {
        if (!first_) return nullptr;
        auto item = std::move(first_);
        first_ = std::move(item->next);
        if (!first_) last_ = nullptr;
        return item;
    }

    boost::asio::execution_context* const context_;
    CompletionBatch* const outer_;
    bool taking_ = true;
    std::unique_ptr<Item> first_;
    Item* last_ = nullptr;
};

}  // namespace corvane::async::detail
