// The messages between the confined process and its broker, and the checks the broker
// makes of every field: the confined side is the one the sandbox distrusts.
//
// Each message is one SOCK_SEQPACKET record, so it arrives whole or not at all and its
// length is the record's. Integers are in the machine's order (both ends are one
// program, forked):
//
//   request  u32 id, u8 kind, u8 argument count, each argument as u32 length + bytes
//   answer   u32 id, u8 outcome, i32 value, the reason as u32 length + bytes, u8 1 when
//            the program's output was cut, its output as u32 length + bytes
//
// The broker answers every request once, with its id; answers to requests that run a
// program come when the program ends, so they need not come in the order asked. An
// answer that opened something carries its descriptor as the record's SCM_RIGHTS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"
#include "base/process.h"

namespace zarvo {

using RequestId = std::uint32_t;

enum class RequestKind : std::uint8_t {
  openWithOpener = 1,                // One argument: a hand-off link.
  openWithWorkspace = 2,             // One argument: a hand-off link.
  notify = 3,                        // The notification helper's arguments.
  endRunning = 4,                    // None.
  removeMadeDirectoriesIfEmpty = 5,  // None.
  openShareDirectory = 6,            // None.
  createShareFile = 7,               // One argument: the name of a manifest or stored copy to make.
  openShareFile = 8,                 // One argument: the name of a manifest or stored copy to read.
};

struct BrokerRequest {
  RequestId id = 0;
  RequestKind kind = RequestKind::endRunning;
  std::vector<std::string> arguments{};
};

struct BrokerAnswer {
  enum class Outcome : std::uint8_t {
    exited = 1,      // The program exited; `value` is its status.
    signalled = 2,   // A signal ended the program; `value` is the signal.
    notStarted = 3,  // No program could be started; `reason` says why.
    refused = 4,     // The request was turned away and nothing run; `reason` says why.
    ended = 5,       // `value` programs were ended.
    removed = 6,     // `value` directories made for the share were removed.
    kept = 7,        // A directory made for the share stays; `reason` says why (`value` the errno).
    opened = 8,      // `descriptor` is what was opened.
    failed = 9,      // What was asked could not be done; `reason` says why (`value` the errno).
  };
  RequestId id = 0;
  Outcome outcome = Outcome::refused;
  std::int32_t value = 0;
  std::string reason{};
  // For `exited` and `signalled` of an opener: what it printed (base/process.h).
  CapturedOutput output{};
  // For `opened`: the descriptor passed beside the message (SCM_RIGHTS), never in it.
  FileDescriptor descriptor{};
};

// The bounds the broker holds requests to. A link carries a manifest path of at most
// PATH_MAX bytes, each percent-encoded in at most three.
inline constexpr std::size_t kMaxLinkBytes = 16 * 1024;
// Notifications say a few words (a summary, a sentence, an icon's name).
inline constexpr std::size_t kMaxNotificationArguments = 4;
inline constexpr std::size_t kMaxNotificationArgumentBytes = 4096;
// A file in the share directory is named by one file name.
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::size_t kMaxRequestBytes = 20 * 1024;
// Reasons are the broker's own sentences, cut to this.
inline constexpr std::size_t kMaxReasonBytes = 4096;
inline constexpr std::size_t kMaxAnswerBytes = kMaxReasonBytes + kCapturedOutputLimit + 64;

std::string encodedRequest(const BrokerRequest& request);

// The request `message` holds, every field checked: a known kind, as many arguments as
// it takes, each within its bound and without NUL bytes, nothing left over. A refusal
// saying what is wrong otherwise.
std::expected<BrokerRequest, Error> decodedRequest(std::string_view message);

// The id at the start of `message`, to answer even one that `decodedRequest` refuses;
// 0 when it is too short to hold one.
RequestId requestIdOf(std::string_view message);

// The reason is cut to `kMaxReasonBytes`, the output to `kCapturedOutputLimit`.
std::string encodedAnswer(const BrokerAnswer& answer);
std::expected<BrokerAnswer, Error> decodedAnswer(std::string_view message);

}  // namespace zarvo
