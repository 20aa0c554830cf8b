#pragma once
// A tool file read whole: the first parse picks the kind, and that kind's
// record is read from the same text by the reader its kind registered
// (tool_kind.hpp). What the factories add (their own checks, the tool
// itself) is theirs.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "corvane/config/error.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"

namespace corvane::tools {

// The record one kind read from a tool file, of the type that kind declares.
class ToolConfig {
public:
    template <class T>
    ToolConfig(std::string_view kind, T record)
        : kind_(kind), held_(std::make_shared<const Held<T>>(std::move(record))) {}

    std::string_view kind() const { return kind_; }
    // The record as JSON, keys in declared order.
    Json json(const config::WriteOptions& options) const { return held_->json(options); }

private:
    struct Record {
        virtual ~Record() = default;
        virtual Json json(const config::WriteOptions& options) const = 0;
    };
    template <class T>
    struct Held final : Record {
        explicit Held(T r) : record(std::move(r)) {}
        Json json(const config::WriteOptions& options) const override { return config::to_json(record, options); }
        T record;
    };

    std::string_view kind_;
    std::shared_ptr<const Record> held_;
};

struct ToolFile {
    Json document;  // the first parse, for the keys only the loader reads (`warnings`)
    ToolConfig config;
    std::string_view kind() const { return config.kind(); }
};

// The record of one kind (a text of kToolKinds) read from a tool file's
// text; nothing for a kind that is not one of them.
std::optional<Result<ToolConfig, config::ConfigError>> read_tool_config(std::string_view kind, std::string_view text,
                                                                       std::string_view file = {});

// The first parse, then the record of the first kind that takes the file.
// Nothing: no kind takes it. A failure of the record's read is the file's.
Result<std::optional<ToolFile>, config::ConfigError> read_tool_file(std::string_view text,
                                                                   std::string_view file = {});

// The record as JSON, keys in declared order (secrets blanked or masked
// unless `options` keeps them).
Json tool_config_json(const ToolConfig& config, const config::WriteOptions& options = {});

}  // namespace corvane::tools
