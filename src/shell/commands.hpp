// Page commands: calls the page makes by name through the bridge, handled on the main thread by
// the command handler registered with the shell.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/app_handle.hpp"

namespace kalmira {

class CommandCall {
 public:
  using Answer = std::function<void(Result<std::string>)>;

  CommandCall(std::string arguments_json, std::shared_ptr<AppHandle> app, Answer answer)
      : arguments_json_(std::move(arguments_json)), app_(std::move(app)), answer_(std::move(answer)) {}

  // The page's argument object, as JSON text.
  const std::string& arguments_json() const { return arguments_json_; }
  // The handle of the application whose page made the call.
  const std::shared_ptr<AppHandle>& app() const { return app_; }

  // Each call is answered once: with a JSON value, or with an error text. Later answers are ignored.
  void resolve(std::string value_json) { settle(std::move(value_json)); }
  void reject(std::string message) { settle(fail(std::move(message))); }
  bool answered() const { return answered_; }

 private:
  void settle(Result<std::string> outcome) {
    if (answered_) return;
    answered_ = true;
    answer_(std::move(outcome));
  }

  std::string arguments_json_;
  std::shared_ptr<AppHandle> app_;
  Answer answer_;
  bool answered_ = false;
};

// Given the command's name, handles the call and answers it before returning true; returns false
// for a name it does not know, and the shell then rejects the call itself.
using CommandHandler = std::function<bool(std::string_view name, CommandCall& call)>;

// Asks `first`, then `second` for the names `first` does not know.
inline CommandHandler either(CommandHandler first, CommandHandler second) {
  if (!second) return first;
  if (!first) return second;
  return [first = std::move(first), second = std::move(second)](std::string_view name, CommandCall& call) {
    return first(name, call) || second(name, call);
  };
}

}  // namespace kalmira
