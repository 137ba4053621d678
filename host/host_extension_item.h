// `HostExtensionItem`: one shared item as the substitute host presents it, with its
// attachments and its own text. Immutable; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/extension_context.h"

namespace zarvo {

class HostExtensionItem final : public NSExtensionItem {
 public:
  HostExtensionItem(std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments,
                    std::optional<std::string> text)
      : attachments_(std::move(attachments)), text_(std::move(text)) {}

  std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments() const override { return attachments_; }
  std::optional<NSAttributedString> attributedContentText() const override {
    if (!text_) return std::nullopt;
    return NSAttributedString(*text_);
  }

 private:
  std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments_;
  std::optional<std::string> text_;
};

}  // namespace zarvo
