#pragma once
// Every section of server.yaml that is not the record's own: those of the
// server's areas and the kernel layer's `logging` and `tools`, each registered by its
// header. The code that reads the file includes this, so that each is read
// as its area declares it, not skipped as an unknown key, and the readers
// and writers of the sections' values (the untagged forms of `auth` among
// them), so that it may read or write any one of them by itself.
#include "brenlow/admin/settings.hpp"
#include "brenlow/chat/settings.hpp"
#include "brenlow/cron/settings.hpp"
#include "brenlow/identity/settings.hpp"
#include "brenlow/listener/settings.hpp"
#include "brenlow/pages/settings.hpp"
#include "brenlow/plugin/settings.hpp"
#include "brenlow/proxy/settings.hpp"
#include "brenlow/routes/settings.hpp"
#include "brenlow/startup/settings.hpp"
#include "corvane/config/register_section.hpp"
#include "corvane/config/untagged.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "corvane/server_config/tools_config.hpp"
