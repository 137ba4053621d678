#include "share_command/program_runner.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/command_workspace.h"
#include "platform/directory_holds.h"
#include "platform/main_queue.h"
#include "share_command/desktop_notification.h"

namespace zarvo {
namespace {

std::vector<std::string>& opener() {
  static auto* command = new std::vector<std::string>{"xdg-open"};  // Never destroyed: used until exit.
  return *command;
}

std::vector<std::string> withLast(std::vector<std::string> argv, std::string_view last) {
  argv.emplace_back(last);
  return argv;
}

// Runs the programs itself, as base/process.h does.
class InProcess final : public ProgramRunner {
 public:
  std::expected<ProgramEnd, Error> open(OpenKind kind, std::string_view link) override {
    return runProgram(withLast(kind == OpenKind::opener ? openerCommand() : workspaceCommand(), link), {});
  }
  void startOpening(OpenKind kind, std::string_view link, Ended ended) override {
    std::expected<StartedProgram, Error> started =
        startProgram(withLast(kind == OpenKind::opener ? openerCommand() : workspaceCommand(), link),
                     {.output = ProgramOptions::Output::captured});
    if (!started) {
      MainQueue::shared().async(
          [ended = std::move(ended), error = started.error()]() mutable { std::move(ended)(std::unexpected(error)); });
      return;
    }
    auto program = std::make_shared<StartedProgram>(std::move(*started));
    MainQueue::shared().whenReadable(
        program->descriptor(), [program, ended = std::move(ended)]() mutable { std::move(ended)(program->finish()); });
  }
  std::expected<ProgramEnd, Error> notify(const std::vector<std::string>& arguments) override {
    std::vector<std::string> argv = notifierCommand();
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Also after a time-out has ended what the share ran: this is how its user learns of it.
    return runProgram(argv, {.start = ProgramOptions::Start::alsoAfterEnd});
  }
  std::size_t endRunning() override { return endRunningPrograms(); }
  void removeMadeDirectoriesIfEmpty() override {}
};

// Asks the broker, outside the sandbox, to run them.
class ThroughBroker final : public ProgramRunner {
 public:
  explicit ThroughBroker(std::shared_ptr<Broker> broker) : broker_(std::move(broker)) {}

  std::expected<ProgramEnd, Error> open(OpenKind kind, std::string_view link) override {
    return broker_->open(kind, link);
  }
  void startOpening(OpenKind kind, std::string_view link, Ended ended) override {
    std::expected<RequestId, Error> id =
        broker_->send({.kind = kind == OpenKind::opener ? RequestKind::openWithOpener : RequestKind::openWithWorkspace,
                       .arguments = {std::string(link)}});
    if (!id) {
      MainQueue::shared().async(
          [ended = std::move(ended), error = id.error()]() mutable { std::move(ended)(std::unexpected(error)); });
      return;
    }
    awaitAnswer(*id, std::make_shared<Ended>(std::move(ended)));
  }
  std::expected<ProgramEnd, Error> notify(const std::vector<std::string>& arguments) override {
    return broker_->notify(arguments);
  }
  std::size_t endRunning() override { return broker_->endRunning().value_or(0); }
  void removeMadeDirectoriesIfEmpty() override {
    // Held shared, the directory would be taken for another share's in use.
    letGoOfHeldDirectories();
    (void)broker_->removeMadeDirectoriesIfEmpty();
  }

 private:
  // Waits on the main queue for the broker's answer to `id`: its descriptor may wake the
  // loop before this answer has come, and is then waited on again.
  void awaitAnswer(RequestId id, std::shared_ptr<Ended> ended) {
    MainQueue::shared().whenReadable(broker_->descriptor(), [this, id, ended]() mutable {
      std::expected<std::optional<BrokerAnswer>, Error> answer = broker_->answerIfArrived(id);
      if (answer && !*answer) return awaitAnswer(id, std::move(ended));
      std::move (*ended)(answer ? programEndOf(**answer) : std::unexpected(answer.error()));
    });
  }

  std::shared_ptr<Broker> broker_;
};

// The broker's runner once `useBroker` has installed one; never destroyed, since a
// pool thread may still use it while the process exits.
ProgramRunner* throughBroker = nullptr;

}  // namespace

ProgramRunner& ProgramRunner::get() {
  static InProcess inProcess;
  return throughBroker != nullptr ? *throughBroker : inProcess;
}

void ProgramRunner::useBroker(std::shared_ptr<Broker> broker) { throughBroker = new ThroughBroker(std::move(broker)); }

void setOpener(std::vector<std::string> command) { opener() = std::move(command); }

std::vector<std::string> openerCommand() { return opener(); }
std::vector<std::string> workspaceCommand() { return {applicationRegistryHelper().native()}; }
std::vector<std::string> notifierCommand() { return {notificationHelper().string()}; }

}  // namespace zarvo
