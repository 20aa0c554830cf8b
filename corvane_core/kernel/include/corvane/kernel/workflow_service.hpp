#pragma once
// The workflow engine as the kernel's service slot and the tools see it.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/services.hpp"

namespace corvane {

class WorkflowService {
public:
    virtual ~WorkflowService() = default;
    // Records a new run of the named workflow (status "running", the given
    // trigger), starts it in the background and answers its identifier (a
    // lower-case hyphenated UUID) at once, without waiting for its outcome.
    // Fails with "unknown workflow '<name>'" when no workflow has that name.
    virtual boost::asio::awaitable<Result<std::string, std::string>> start_run(std::string name, std::string trigger,
                                                                               Json input) = 0;
    // The agent templates the named workflow's steps run, or none for a
    // workflow of no such name (what a service that keeps no workflows answers).
    virtual std::optional<std::vector<std::string>> workflow_templates(const std::string&) const {
        return std::nullopt;
    }
};

}  // namespace corvane
