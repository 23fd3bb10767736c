/*
 * Dispatches each parsed page message and answers each one that carries an id, through the send
 * callback. Commands go to the registered command handler with a CommandCall that replies through
 * answer(). Listen and unlisten change the shared subscriptions after permission checks. Window
 * operations are checked as "window:<name>", then either act through WindowOperations or read a
 * WindowFacts snapshot.
 */
#include "shell/bridge.hpp"

#include <nlohmann/json.hpp>

#include "common/json_text.hpp"
#include "shell/bridge_protocol.hpp"

namespace kalmira {

namespace {

std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string size_json(int width, int height, double scale) {
  // Sizes and positions reach the page in physical pixels with the scale factor beside them.
  return nlohmann::json{{"width", static_cast<int>(width * scale)}, {"height", static_cast<int>(height * scale)}}
      .dump();
}

std::string position_json(int x, int y, double scale) {
  return nlohmann::json{{"x", static_cast<int>(x * scale)}, {"y", static_cast<int>(y * scale)}}.dump();
}

}  // namespace

Bridge::Bridge(std::string window_label, const Permissions& permissions, const WindowDefinition& window,
               std::shared_ptr<Subscriptions> subscriptions, CommandHandler commands, WindowOperations& operations,
               std::shared_ptr<AppHandle> app, Send send)
    : window_label_(std::move(window_label)),
      permissions_(permissions),
      window_(window),
      subscriptions_(std::move(subscriptions)),
      commands_(std::move(commands)),
      operations_(operations),
      app_(std::move(app)),
      send_(std::move(send)) {}

void Bridge::handle_message(std::string_view text) {
  auto message = bridge::parse_message(text);
  if (!message) return;  // nothing to answer to
  std::visit(
      [this](auto& parsed) {
        using Kind = std::decay_t<decltype(parsed)>;
        if constexpr (std::is_same_v<Kind, bridge::Invoke>) {
          invoke(parsed.id, parsed.command, std::move(parsed.arguments_json));
        } else if constexpr (std::is_same_v<Kind, bridge::Listen>) {
          listen(parsed.id, parsed.event);
        } else if constexpr (std::is_same_v<Kind, bridge::Unlisten>) {
          unlisten(parsed.id, parsed.event, parsed.subscription);
        } else if constexpr (std::is_same_v<Kind, bridge::WindowOperation>) {
          window_operation(parsed.id, parsed.operation);
        } else {
          // A malformed message is answered with its reason as an error, so the page's pending
          // call under that id still settles.
          answer(parsed.id, fail(parsed.reason));
        }
      },
      *message);
}

void Bridge::invoke(std::int64_t id, const std::string& command, std::string arguments_json) {
  // The answer callback captures this and id, so whichever of resolve or reject comes first sends
  // the reply under the page's id.
  CommandCall call(std::move(arguments_json), app_, [this, id](Result<std::string> outcome) { answer(id, outcome); });
  // An empty handler counts as knowing no command.
  const bool handled = commands_ && commands_(command, call);
  if (!handled) {
    call.reject("unknown command: " + command);
  } else if (!call.answered()) {
    call.reject("command " + command + " gave no answer");
  }
}

void Bridge::listen(std::int64_t id, const std::string& event) {
  if (!permissions_.allows("event:listen")) return answer(id, fail("listening to events is not allowed"));
  if (!is_valid_event_name(event)) return answer(id, fail("invalid event name: " + event));
  // The reply value is the new subscription number as JSON text; the page passes it back later in
  // unlisten.
  answer(id, std::to_string(subscriptions_->add(event)));
}

void Bridge::unlisten(std::int64_t id, const std::string& event, std::int64_t subscription) {
  if (!permissions_.allows("event:unlisten")) return answer(id, fail("ending event subscriptions is not allowed"));
  // The answer is null whether or not that subscription existed.
  subscriptions_->remove(subscription, event);
  answer(id, std::string("null"));
}

std::string Bridge::refusal(const std::string& operation) const {
  return "window operation " + operation + " is not allowed for window " + window_label_;
}

void Bridge::window_operation(std::int64_t id, const std::string& operation) {
  // The permission name is built from the operation, so "minimize" needs "window:minimize". A
  // refused operation and an unknown one get the same text from refusal().
  if (!permissions_.allows("window:" + operation)) return answer(id, fail(refusal(operation)));
  answer(id, perform(operation));
}

Result<std::string> Bridge::perform(const std::string& operation) {
  const auto done = [](const Status& status) -> Result<std::string> {
    if (!status) return fail(status.error());
    return std::string("null");
  };
  if (operation == "minimize") return done(operations_.minimize());
  if (operation == "start_dragging") return done(operations_.start_dragging());
  if (operation == "internal_toggle_maximize") return done(operations_.toggle_maximize());

  // One facts snapshot serves every query. It is taken for any operation other than the three
  // actions above, including one that ends in refusal.
  const WindowFacts facts = operations_.window_facts();
  if (operation == "get_all_windows") return nlohmann::json::array({window_label_}).dump();
  if (operation == "scale_factor") return nlohmann::json(facts.scale_factor).dump();
  if (operation == "inner_size") return size_json(facts.inner_width, facts.inner_height, facts.scale_factor);
  if (operation == "outer_size") return size_json(facts.outer_width, facts.outer_height, facts.scale_factor);
  if (operation == "inner_position") return position_json(facts.inner_x, facts.inner_y, facts.scale_factor);
  if (operation == "outer_position") return position_json(facts.outer_x, facts.outer_y, facts.scale_factor);
  if (operation == "is_fullscreen") return json_bool(facts.fullscreen);
  if (operation == "is_minimized") return json_bool(facts.minimized);
  if (operation == "is_maximized") return json_bool(facts.maximized);
  if (operation == "is_focused") return json_bool(facts.focused);
  if (operation == "is_decorated") return json_bool(facts.decorated);
  if (operation == "is_resizable") return json_bool(facts.resizable);
  if (operation == "is_visible") return json_bool(facts.visible);
  // These two are fixed answers, not read from the window; the three after them come from the
  // window definition.
  if (operation == "is_enabled") return json_bool(true);
  if (operation == "is_always_on_top") return json_bool(false);
  if (operation == "is_maximizable") return json_bool(window_.maximizable);
  if (operation == "is_minimizable") return json_bool(window_.minimizable);
  if (operation == "is_closable") return json_bool(window_.closable);
  if (operation == "title") {
    // json_string_lossy turns the title into a JSON string literal, as reply_ok needs JSON text.
    return json_string_lossy(facts.title);
  }
  if (operation == "theme") return std::string("null");
  return fail(refusal(operation));
}

void Bridge::answer(std::int64_t id, const Result<std::string>& outcome) {
  // A successful outcome is inserted into the reply as it is, so command results must already be
  // JSON; error texts are escaped by reply_error.
  send_(outcome ? bridge::reply_ok(id, *outcome) : bridge::reply_error(id, outcome.error()));
}

}  // namespace kalmira
