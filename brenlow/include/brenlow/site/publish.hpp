#pragma once
// Loading the site into the server's slot: once at start-up, and as a step
// of every configuration reload (which keeps the previous site on failure).
#include <boost/asio/awaitable.hpp>

#include "brenlow/config/reload.hpp"
#include "brenlow/site/site.hpp"
#include "corvane/config/config_dir.hpp"

namespace brenlow::site {

// "Markdown site loaded from …: N pages" and the site in the slot, or
// "Markdown site disabled: …" and the slot left empty.
boost::asio::awaitable<void> load_at_startup(SiteSlot slot, corvane::config::ConfigDir config_dir);

// Loads the whole site again and replaces the published one; on failure the
// slot keeps what it holds. Runs also when no agent template parsed.
config::PlanStep site_reload_step(SiteSlot slot, corvane::config::ConfigDir config_dir);

}  // namespace brenlow::site
