// The kernel parts: what every holder outside the composition gets of a
// kernel, strongly or weakly, and the turn runner among them.
#include <gtest/gtest.h>

#include <chrono>

#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

TEST(KernelParts, AreTheKernelsOwnPartsAndKeepItAlive) {
    auto kernel = std::make_shared<Kernel>();
    std::weak_ptr<Kernel> watched = kernel;
    KernelParts parts(kernel);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts.runner.get(), static_cast<TurnRunner*>(&kernel->turns()));
    EXPECT_EQ(parts.conversations.get(), static_cast<Conversations*>(kernel.get()));
    EXPECT_EQ(parts.control.get(), static_cast<ProcessControl*>(kernel.get()));
    EXPECT_EQ(parts.handle.get(), static_cast<KernelHandle*>(kernel.get()));
    EXPECT_EQ(parts.slots.get(), static_cast<ServiceSlots*>(kernel.get()));
    EXPECT_EQ(parts.processes.get(), &kernel->processes());
    EXPECT_EQ(parts.sessions.get(), &kernel->sessions());
    EXPECT_EQ(parts.budgets.get(), &kernel->budgets());
    EXPECT_EQ(parts.templates.get(), &kernel->templates());
    EXPECT_EQ(parts.hooks.get(), &kernel->hooks());
    EXPECT_EQ(parts.tools.get(), &kernel->tools());

    kernel.reset();
    EXPECT_FALSE(watched.expired());  // the parts hold it
    std::shared_ptr<TurnRunner> runner = parts.runner;
    parts = KernelParts();
    EXPECT_FALSE(watched.expired());  // the runner alone still does
    runner.reset();
    EXPECT_TRUE(watched.expired());
}

TEST(KernelParts, OfNoKernelAreEmpty) {
    for (const KernelParts& parts : {KernelParts(nullptr), KernelParts(std::shared_ptr<Kernel>()), KernelParts()}) {
        EXPECT_FALSE(parts);
        EXPECT_FALSE(parts.conversations);
        EXPECT_FALSE(parts.slots);
        EXPECT_FALSE(parts.sessions);
        EXPECT_FALSE(WeakKernelParts(parts).lock());
    }
}

TEST(WeakKernelParts, GiveThePartsWhileTheKernelLivesWithoutKeepingIt) {
    auto kernel = std::make_shared<Kernel>();
    std::weak_ptr<Kernel> watched = kernel;
    const WeakKernelParts weak(kernel);
    {
        const std::optional<KernelParts> held = weak.lock();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->runner.get(), static_cast<TurnRunner*>(&kernel->turns()));
        EXPECT_EQ(held->sessions.get(), &kernel->sessions());
        EXPECT_EQ(held->slots.get(), static_cast<ServiceSlots*>(kernel.get()));
        kernel.reset();
        EXPECT_FALSE(watched.expired());  // what a lock gave holds it for as long as it is kept
    }
    EXPECT_TRUE(watched.expired());  // the weak parts never held it
    EXPECT_FALSE(weak.lock());
}

TEST(KernelParts, RunnerRunsAndEndsTheTurnsOfTheKernel) {
    auto kernel = std::make_shared<Kernel>();
    kernel->turns().set_simulated_turn_pause(std::chrono::milliseconds(1));
    SpawnSpec spec;
    spec.name = "agent";
    const Pid pid = testkit::run(kernel->spawn_process(spec)).value();
    const KernelParts parts(kernel);

    // Given the process alone, the runner opens the turn and ends it.
    const TurnOutcome collected = testkit::run(parts.runner->run_and_collect(pid, std::nullopt));
    EXPECT_EQ(collected.ended.status(), TurnStatus::Success);
    EXPECT_FALSE(kernel->turns().turn_of(pid));

    // A turn claimed through the runner is the one it runs; its end frees the process.
    auto claimed = testkit::run(parts.runner->open_turn(pid, InFlight::awaited(std::chrono::milliseconds(1000))));
    ASSERT_TRUE(claimed);
    EXPECT_EQ(kernel->turns().turn_of(pid), claimed);
    const TurnOutcome streamed = testkit::run(parts.runner->run_and_stream(claimed, nullptr, true));
    EXPECT_EQ(streamed.ended.status(), TurnStatus::Success);
    EXPECT_TRUE(claimed->over());
    EXPECT_FALSE(kernel->turns().turn_of(pid));
}

}  // namespace
