#pragma once
// What the site's pages use: the published site, replaced by the reloads.
#include "brenlow/site/site_slot.hpp"

namespace brenlow::site {

struct Services {
    SiteSlot site = new_site_slot();
};

}  // namespace brenlow::site
