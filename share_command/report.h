// The report of what the host saw, as the command prints it: one JSON object with
// "requests", "hostOpened", "workspaceOpened" and "completions".
#pragma once

#include <nlohmann/json.hpp>

#include "host/host_record.h"

namespace zarvo {

nlohmann::json reportJSON(const HostRecord& record);

}  // namespace zarvo
