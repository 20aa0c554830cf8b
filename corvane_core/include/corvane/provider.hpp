#pragma once
// The model provider interface. The kernel keeps providers by model
// configuration name and chooses one per process.
#include <string>

namespace corvane {

class ModelProvider {
public:
    virtual ~ModelProvider() = default;
    virtual std::string name() const = 0;
};

}  // namespace corvane
