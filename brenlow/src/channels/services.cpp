#include "brenlow/channels/services.hpp"

#include "corvane/kernel/service_slots.hpp"

namespace brenlow::channels {

std::shared_ptr<corvane::UserRegistry> user_registry_of(const Services& services) {
    return services.slots ? services.slots->user_registry() : nullptr;
}

}  // namespace brenlow::channels
