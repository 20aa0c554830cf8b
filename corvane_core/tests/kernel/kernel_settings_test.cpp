#include <gtest/gtest.h>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

class NamedProvider : public ModelProvider {
public:
    explicit NamedProvider(std::string n) : name_(std::move(n)) {}
    std::string name() const override { return name_; }
    boost::asio::awaitable<Result<StreamReceiver, InferenceError>> complete(InferenceRequest) override {
        // Choosing a provider must not call it, so a call here yields an error and not a stream.
        co_return Err{InferenceError::unknown("not used")};
    }

private:
    std::string name_;
};

std::shared_ptr<ModelProvider> provider(const char* n) { return std::make_shared<NamedProvider>(n); }

std::string chosen(const Kernel& k, std::optional<std::string> name) {
    auto p = k.provider_for(name);
    // "none" stands for a null provider, which lets the tests compare strings without a null
    // check.
    return p ? p->name() : "none";
}

}  // namespace

TEST(Kernel, ProviderChoice) {
    Kernel only_default;
    only_default.with_provider(provider("D"));
    EXPECT_EQ(chosen(only_default, std::nullopt), "D");
    // An unknown name falls back to the default provider and is no error.
    EXPECT_EQ(chosen(only_default, std::string("missing")), "D");

    Kernel named;
    named.with_provider(provider("D")).with_named_provider("fast", provider("F"));
    // Names are trimmed before the lookup, so " fast " finds "fast", and a name of blanks counts
    // as no name and gives the default.
    EXPECT_EQ(chosen(named, std::string(" fast ")), "F");
    EXPECT_EQ(chosen(named, std::string("   ")), "D");

    Kernel two;
    two.with_named_provider("a", provider("A")).with_named_provider("b", provider("B"));
    // With two named providers and no default there is no clear choice, so none is made. A single
    // named one, as in `one` below, serves as the default.
    EXPECT_EQ(chosen(two, std::nullopt), "none");
    EXPECT_EQ(chosen(two, std::string("b")), "B");

    Kernel one;
    one.with_named_provider("solo", provider("S"));
    EXPECT_EQ(chosen(one, std::nullopt), "S");

    Kernel empty;
    EXPECT_EQ(chosen(empty, std::string("x")), "none");

    // A model configuration called "default" replaces the provider registered first.
    Kernel replaced;
    replaced.with_provider(provider("first")).with_named_provider("default", provider("second"));
    EXPECT_EQ(chosen(replaced, std::nullopt), "second");
}

TEST(Kernel, ConcurrencyLimitAndScheduler) {
    Kernel k;
    EXPECT_EQ(k.turns().gate()->available_permits(), 16u);
    k.with_concurrency_limit(3);
    EXPECT_EQ(k.turns().gate()->available_permits(), 3u);
    EXPECT_EQ(k.scheduler().concurrency_limit, 3u);
    // Zero clears the scheduler's limit but leaves the gate alone: it keeps the 3 permits set
    // before.
    k.with_scheduler(0);
    EXPECT_FALSE(k.scheduler().concurrency_limit);
    EXPECT_EQ(k.turns().gate()->available_permits(), 3u);

    log::ScopedCapture logs;
    Kernel z;
    // A gate without permits would let no turn start, so zero is raised to one and a single
    // warning is logged.
    z.with_concurrency_limit(0);
    EXPECT_EQ(z.turns().gate()->available_permits(), 1u);
    EXPECT_EQ(logs->records().size(), 1u);
    EXPECT_EQ(logs->records()[0].level, log::Level::Warn);
}

// The share of the permits that unattended turns may hold: the limit less
// the permits kept for interactive turns, never less than one.
TEST(Kernel, UnattendedTurnsLeaveTheReservedPermits) {
    struct Row {
        std::size_t limit, reserve, share;
    };
    // In {3, 5, 1} the reserve exceeds the limit; a plain unsigned 3 - 5 would wrap to a huge
    // share, so the result has to be held at 1.
    const Row rows[] = {{3, 1, 2}, {4, 0, 4}, {4, 3, 1}, {3, 5, 1}, {1, 1, 1}, {16, 1, 15}};
    for (const auto& row : rows) {
        Kernel k;
        k.with_concurrency_limit(row.limit);
        k.turns().set_interactive_reserve(row.reserve);
        EXPECT_EQ(k.turns().gate()->available_permits(), row.limit) << row.limit << "/" << row.reserve;
        EXPECT_EQ(k.turns().unattended_gate()->available_permits(), row.share) << row.limit << "/" << row.reserve;
    }
    Kernel fresh;  // 16 permits, one kept
    EXPECT_EQ(fresh.turns().unattended_gate()->available_permits(), 15u);
}

TEST(Kernel, ServiceSlotsAreSetOnce) {
    Kernel k;
    EXPECT_FALSE(k.message_store());
    auto first = std::make_shared<testkit::FakeMessageStore>();
    auto second = std::make_shared<testkit::FakeMessageStore>();
    k.set_message_store(first);
    // The second store is ignored without an error, so whoever sets the slot first wins.
    // `bench_mode` below is a plain flag that can be changed.
    k.set_message_store(second);
    EXPECT_EQ(k.message_store(), first);
    EXPECT_FALSE(k.state_store());
    EXPECT_FALSE(k.bench_mode());
    k.set_bench_mode(true);
    EXPECT_TRUE(k.bench_mode());
    EXPECT_EQ(k.tool_result_limit(), 50000u);
    EXPECT_EQ(k.budgets().default_pricing(), (Pricing{0.14, 0.014, 0.28}));
}
