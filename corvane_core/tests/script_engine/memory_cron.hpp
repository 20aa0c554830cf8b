#pragma once
// An in-process cron service for the script tests.
#include <map>
#include <mutex>

#include "corvane/kernel/cron_service.hpp"
#include "corvane/message_store/message_store.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testkit {

// A message store in `dir` holding 25 "apple message N" turns of session s1
// (the last with metadata "m") and one of another session.
inline std::shared_ptr<MessageStore> apple_history(const TempDir& dir) {
    auto store = MessageStore::open(dir.file("messages.db")).value();
    for (int i = 1; i <= 25; ++i)
        (void)store->append("session:s1", i % 2 ? "user" : "assistant", "apple message " + std::to_string(i),
                            i == 25 ? std::optional<std::string>("m") : std::nullopt);
    (void)store->append("session:other", "user", "apple elsewhere", std::nullopt);
    return store;
}

// A cron service that keeps its jobs in memory, as the scheduler's table does.
class MemoryCron final : public CronService {
public:
    Result<void> register_dynamic(config::CronJobSpec spec) override {
        if (!spec.schedule && !spec.interval_secs && !spec.oneshot_at)
            return Err{std::string("job has no valid schedule (set schedule, interval_secs, or oneshot_at)")};
        std::lock_guard lk(mu_);
        jobs_[spec.name] = std::move(spec);
        return {};
    }
    Result<bool> cancel_job(const std::string& name) override {
        std::lock_guard lk(mu_);
        return jobs_.erase(name) > 0;
    }
    Result<void> run_now(const std::string& name) override {
        std::lock_guard lk(mu_);
        if (!jobs_.contains(name)) return Err{"no such cron job: " + name};
        return {};
    }
    std::vector<CronRunRecord> list_runs(std::int64_t) const override { return {}; }
    std::vector<CronJobInfo> list_jobs() const override {
        std::lock_guard lk(mu_);
        std::vector<CronJobInfo> out;
        for (const auto& [name, spec] : jobs_) {
            CronJobInfo info;
            info.name = name;
            info.template_ = spec.template_.value_or("");
            info.source = spec.source == config::CronJobSource::Dynamic ? "dynamic" : "config";
            info.enabled = spec.enabled;
            info.schedule = spec.schedule.value_or("");
            info.prompt = spec.prompt;
            out.push_back(std::move(info));
        }
        return out;
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, config::CronJobSpec> jobs_;
};

}  // namespace corvane::testkit
