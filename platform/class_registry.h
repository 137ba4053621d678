// The registry of view controller classes under their plain names, from which the
// process entry creates the principal class that the bundle names.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/view_controller.h"

namespace zarvo {

// Creates a controller the way `initWithNibName:bundle:` does.
using ViewControllerFactory = std::function<std::shared_ptr<NSViewController>(std::optional<std::string> nibName,
                                                                              std::shared_ptr<NSBundle> bundle)>;

// Registers `factory` under `className`. Classes register during static initialisation.
bool registerViewControllerClass(const std::string& className, ViewControllerFactory factory);

// The factory registered under `className`, or none.
std::optional<ViewControllerFactory> viewControllerClassNamed(const std::string& className);

}  // namespace zarvo
