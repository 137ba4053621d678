/*
 * Turns the record of a host's run into one JSON object, copying requests and completions in
 * recorded order.
 */
#include "share_command/report.h"

namespace zarvo {

nlohmann::json reportJSON(const HostRecord& record) {
  nlohmann::json requests = nlohmann::json::array();
  for (const HostRequest& request : record.requests) {
    requests.push_back({
        {"attachment", request.attachment},
        {"call", request.call == HostRequest::Call::loadItem ? "loadItem" : "loadDataRepresentation"},
        {"type", request.type},
    });
  }
  // Starts as an explicit array, so a record without completions gives [] where a
  // default-constructed value would give null.
  nlohmann::json completions = nlohmann::json::array();
  for (const HostCompletion& completion : record.completions) {
    // Null keeps a completion without items distinct from one with a list, which appears as []
    // whatever it held.
    nlohmann::json items = completion.itemsNone ? nlohmann::json(nullptr) : nlohmann::json::array();
    completions.push_back({{"items", std::move(items)}, {"mainThread", completion.mainThread}});
  }
  return {
      {"requests", std::move(requests)},
      {"hostOpened", record.hostOpened},
      {"workspaceOpened", record.workspaceOpened},
      {"completions", std::move(completions)},
  };
}

}  // namespace zarvo
