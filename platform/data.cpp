#include "platform/data.h"

#include <mutex>

#include "base/url.h"
#include "io/file_io.h"
#include "platform/data_from_source.h"
#include "platform/foundation_file_system.h"

namespace zarvo {

// Shared by every copy of one `Data`. `bytes` is set at creation for bytes in memory,
// or on first use from the source; once set it never changes (only the last copy may
// move it out), so views into it stay valid without the lock.
struct Data::State {
  std::shared_ptr<DataSource> source;
  std::mutex mutex;  // Guards `bytes` and `readFailed` while they are being set.
  std::optional<std::string> bytes;
  bool readFailed = false;
};

Data::Data() : Data(fromString({})) {}

Data Data::fromString(std::string bytes) {
  auto state = std::make_shared<State>();
  state->bytes = std::move(bytes);
  return Data(std::move(state));
}

Data dataFromSource(std::shared_ptr<DataSource> source) {
  auto state = std::make_shared<Data::State>();
  state->source = std::move(source);
  return Data(std::move(state));
}

Data Data::independentCopy() const {
  std::lock_guard lock(state_->mutex);
  if (state_->bytes || state_->readFailed || !state_->source) return *this;
  return dataFromSource(state_->source);
}

std::optional<std::string_view> Data::contents() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->bytes && !state_->readFailed) {
    // Read under the lock: a second reader wants the very same bytes and waits for them.
    std::expected<std::string, Error> read = state_->source->readAll();
    if (read) {
      state_->bytes = std::move(*read);
    } else {
      state_->readFailed = true;
    }
  }
  if (!state_->bytes) return std::nullopt;
  return std::string_view(*state_->bytes);
}

std::optional<std::string> Data::takeContents() && {
  std::optional<std::string_view> view = contents();
  if (!view) return std::nullopt;
  // Only this copy holds the state, so no other can read the bytes any more.
  if (state_.use_count() == 1) return std::move(*state_->bytes);
  return std::string(*view);
}

bool Data::writeToURL(const URL& url) const {
  if (!url.isFileURL()) return false;
  const std::string* bytes = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->readFailed) return false;
    if (state_->bytes) bytes = &*state_->bytes;
  }
  if (bytes != nullptr) return writeFile(*foundationFileSystem(), url.path(), *bytes).has_value();
  return state_->source->writeTo(url.path()).has_value();
}

}  // namespace zarvo
