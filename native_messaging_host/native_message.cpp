#include "native_messaging_host/native_message.h"

#include <cstdint>
#include <cstring>

#include "io/file_io.h"

namespace zarvo {
namespace {

constexpr const char* kInput = "standard input";

std::string bytesOf(std::size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

}  // namespace

std::expected<std::string, Error> readMessage(int fd) {
  std::expected<std::string, Error> header = readUpTo(FileSystem::kernel(), fd, sizeof(std::uint32_t), kInput);
  if (!header) return header;
  if (header->empty()) return std::unexpected(Error::refusal("the message", "never came: the input ended at once"));
  if (header->size() < sizeof(std::uint32_t)) {
    return std::unexpected(
        Error::refusal("the message's length", "was cut short: " + bytesOf(header->size()) + " of its 4 came"));
  }
  std::uint32_t length = 0;
  std::memcpy(&length, header->data(), sizeof length);
  if (length > kMessageLimit) {
    return std::unexpected(Error::refusal(
        "the message", "is " + bytesOf(length) + " long, more than the " + bytesOf(kMessageLimit) + " it may be"));
  }
  std::expected<std::string, Error> message = readUpTo(FileSystem::kernel(), fd, length, kInput);
  if (message && message->size() < length) {
    return std::unexpected(Error::refusal("the message", "was cut short: " + bytesOf(message->size()) + " of the " +
                                                             bytesOf(length) + " its length says came"));
  }
  return message;
}

std::expected<void, Error> writeMessage(int fd, std::string_view json) {
  if (json.size() > kAnswerLimit) {
    return std::unexpected(
        Error::refusal("the answer", "is " + bytesOf(json.size()) + " long, more than a browser takes"));
  }
  const auto length = static_cast<std::uint32_t>(json.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame.append(json);
  return writeAll(FileSystem::kernel(), fd, frame, "standard output");
}

}  // namespace zarvo
