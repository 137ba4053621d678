#include "platform/class_registry.h"

#include <map>
#include <mutex>

namespace zarvo {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ViewControllerFactory> classes;
};

Registry& registry() {
  static Registry* shared = new Registry;  // Used during static initialisation; never destroyed.
  return *shared;
}

}  // namespace

bool registerViewControllerClass(const std::string& className, ViewControllerFactory factory) {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  return shared.classes.emplace(className, std::move(factory)).second;
}

std::optional<ViewControllerFactory> viewControllerClassNamed(const std::string& className) {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  auto found = shared.classes.find(className);
  if (found == shared.classes.end()) return std::nullopt;
  return found->second;
}

}  // namespace zarvo
