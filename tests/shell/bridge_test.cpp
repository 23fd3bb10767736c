// The bridge's behaviour over a stand-in window and a main loop that the test turns by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/program.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_config.hpp"

namespace kalmira {
namespace {

using nlohmann::json;

class RecordingWindow : public WindowOperations {
 public:
  Status minimize() override { return record("minimize"); }
  Status toggle_maximize() override { return record("toggle_maximize"); }
  Status start_dragging() override { return record("start_dragging"); }
  // Returns fixed facts: 512 by 300 at scale 2.0. The inner_size reply in
  // GrantedWindowOperationsArePerformed is {1024, 600}, so the bridge multiplies each side by the
  // scale factor (512 × 2, 300 × 2).
  WindowFacts window_facts() const override {
    WindowFacts facts;
    facts.inner_width = 512;
    facts.inner_height = 300;
    facts.scale_factor = 2.0;
    facts.title = "Калмира";
    return facts;
  }
  // Holds the performed operations in call order. Tests compare the whole list, so a refused
  // operation must leave no entry here.
  std::vector<std::string> calls;

 private:
  // Hands back a default-constructed Status, which the tests expect to reach the page as an ok
  // reply whose value is null.
  Status record(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }
};

// The shell's main-thread side as the handle sees it: what reached the page, and exit requests.
class PageRecorder : public ShellEndpoint {
 public:
  // Each message is parsed as JSON on arrival, so text that is not valid JSON makes nlohmann throw
  // inside the test.
  void send_to_page(const std::string& message) override { sent.push_back(json::parse(message)); }
  void quit(int status) override { exit_statuses.push_back(status); }
  std::vector<json> sent;
  std::vector<int> exit_statuses;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = program_shell_config();
    ASSERT_TRUE(created) << created.error();
    config_ = std::move(*created);
    // The wake-up callback only stores tasks and never runs them; they run when run_main_loop is
    // called. The mutex is needed because EventsReachEveryLiveSubscriptionInOrder posts from a
    // second thread.
    queue_ = MainThreadQueue::create([this](MainThreadQueue::Task task) {
      std::lock_guard lock(wakeups_mutex_);
      wakeups_.push_back(std::move(task));
    });
    // The handle shares the queue, the subscriptions and the page recorder with the bridge. Events
    // emitted through app_ are therefore posted to the queue and delivered only when the loop
    // turns.
    app_ = std::make_shared<AppHandle>(config_.identity, queue_, subscriptions_, page_);
    // The bridge is built for window "main" with that window's grant. Commands go to
    // handle_command, and every reply is forwarded to the page recorder.
    bridge_.emplace(
        "main", permissions_of(config_.grants, "main"), config_.window, subscriptions_,
        [this](std::string_view name, CommandCall& call) { return handle_command(name, call); }, window_, app_,
        [this](const std::string& message) { page_->send_to_page(message); });
  }

  // Turns the main loop until nothing is waiting.
  void run_main_loop() {
    // Repeats until a swap finds nothing, because a task may post further tasks. Tasks run outside
    // the lock, so a task that posts cannot deadlock on wakeups_mutex_.
    for (;;) {
      std::vector<MainThreadQueue::Task> batch;
      {
        std::lock_guard lock(wakeups_mutex_);
        batch.swap(wakeups_);
      }
      if (batch.empty()) return;
      for (auto& task : batch) task();
    }
  }

  // Every handled message must add exactly one message to the page. If none was ever sent, a null
  // json is returned instead of reading back() of an empty vector.
  json send(const json& message) {
    const std::size_t before = page_->sent.size();
    bridge_->handle_message(message.dump());
    EXPECT_EQ(page_->sent.size(), before + 1) << "one answer per message";
    return page_->sent.empty() ? json() : page_->sent.back();
  }

  // Ids start at 101 because next_id_ is pre-incremented. The returned value is the subscription
  // id that later events carry in their "id" field.
  std::int64_t listen(const std::string& event) {
    const json reply = send({{"type", "listen"}, {"id", ++next_id_}, {"event", event}});
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    return reply["value"].get<std::int64_t>();
  }

  // Keeps only messages of type "event" and drops the replies to invoke, listen and unlisten.
  std::vector<json> events() const {
    std::vector<json> found;
    for (const json& message : page_->sent) {
      if (message["type"] == "event") found.push_back(message);
    }
    return found;
  }

  // Returning true claims a command and false leaves it to the bridge, which answers "unknown
  // command: <name>". A claimed call that neither resolves nor rejects ("silent") gets "command
  // silent gave no answer".
  bool handle_command(std::string_view name, CommandCall& call) {
    if (name == "echo") {
      call.resolve(call.arguments_json());
      return true;
    }
    if (name == "refuse") {
      call.reject("refused on purpose");
      return true;
    }
    if (name == "silent") return true;  // claims the call and never answers
    return false;
  }

  ShellConfig config_;
  std::mutex wakeups_mutex_;
  std::vector<MainThreadQueue::Task> wakeups_;
  std::shared_ptr<MainThreadQueue> queue_;
  std::shared_ptr<Subscriptions> subscriptions_ = std::make_shared<Subscriptions>();
  std::shared_ptr<PageRecorder> page_ = std::make_shared<PageRecorder>();
  std::shared_ptr<AppHandle> app_;
  RecordingWindow window_;
  // Optional so the Bridge can be built in SetUp, after the shell config has been loaded.
  std::optional<Bridge> bridge_;
  std::int64_t next_id_ = 100;
};

TEST_F(BridgeTest, CommandsAreAnsweredOnceWithTheirValueOrTheirError) {
  json reply = send({{"type", "invoke"}, {"id", 1}, {"cmd", "echo"}, {"args", {{"x", 1}}}});
  EXPECT_EQ(reply, json::parse(R"({"type":"reply","id":1,"ok":true,"value":{"x":1}})"));

  reply = send({{"type", "invoke"}, {"id", 2}, {"cmd", "refuse"}});
  EXPECT_EQ(reply, json::parse(R"({"type":"reply","id":2,"ok":false,"error":"refused on purpose"})"));

  reply = send({{"type", "invoke"}, {"id", 3}, {"cmd", "silent"}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "command silent gave no answer");
}

TEST_F(BridgeTest, UnknownCommandsAreRejectedByTheShell) {
  // Names that differ from "echo" only in case or surrounding spaces, plus the empty name, are all
  // unknown: command names match exactly.
  for (const char* name : {"no_such_command", "Echo", "ECHO", "echo ", " echo", ""}) {
    const json reply = send({{"type", "invoke"}, {"id", 5}, {"cmd", name}});
    EXPECT_EQ(reply["ok"], false) << name;
    EXPECT_EQ(reply["error"], std::string("unknown command: ") + name);
  }
}

// "Minimize" is refused while "minimize" is granted, so operation names are case-sensitive. The
// empty calls list shows refusal happens before any WindowOperations method runs.
TEST_F(BridgeTest, WindowOperationsOutsideTheGrantAreRefusedAndNotPerformed) {
  for (const char* operation : {"close", "set_size", "set_position", "set_resizable", "destroy", "hide", "Minimize",
                                "maximize", "set_decorations"}) {
    const json reply = send({{"type", "window"}, {"id", 6}, {"op", operation}});
    EXPECT_EQ(reply["ok"], false) << operation;
    EXPECT_EQ(reply["error"], std::string("window operation ") + operation + " is not allowed for window main");
  }
  EXPECT_TRUE(window_.calls.empty());
}

TEST_F(BridgeTest, GrantedWindowOperationsArePerformed) {
  // The granted name "internal_toggle_maximize" reaches the window as toggle_maximize, as the
  // calls check below confirms.
  for (const char* operation : {"minimize", "start_dragging", "internal_toggle_maximize"}) {
    EXPECT_EQ(send({{"type", "window"}, {"id", 7}, {"op", operation}}),
              json::parse(R"({"type":"reply","id":7,"ok":true,"value":null})"));
  }
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"minimize", "start_dragging", "toggle_maximize"}));

  EXPECT_EQ(send({{"type", "window"}, {"id", 8}, {"op", "inner_size"}})["value"],
            json::parse(R"({"width":1024,"height":600})"));
  EXPECT_EQ(send({{"type", "window"}, {"id", 8}, {"op", "scale_factor"}})["value"], 2.0);
  EXPECT_EQ(send({{"type", "window"}, {"id", 8}, {"op", "is_resizable"}})["value"], false);
  EXPECT_EQ(send({{"type", "window"}, {"id", 8}, {"op", "is_minimizable"}})["value"], true);
  EXPECT_EQ(send({{"type", "window"}, {"id", 8}, {"op", "title"}})["value"], "Калмира");
}

// The grant promises nothing the bridge cannot do: every operation it resolves to is performed, and
// everything else gets the one refusal.
TEST_F(BridgeTest, EveryGrantedOperationIsPerformedAndEverythingElseRefusedAlike) {
  const Permissions& granted = permissions_of(config_.grants, "main");
  for (const std::string& operation : granted.operations()) {
    if (operation.starts_with("window:")) {
      // substr(7) drops the 7-character "window:" prefix, leaving the op name the page sends.
      const json reply = send({{"type", "window"}, {"id", 9}, {"op", operation.substr(7)}});
      EXPECT_EQ(reply["ok"], true) << operation << ": " << reply.dump();
    } else if (operation == "event:listen") {
      (void)listen("download-progress");
    } else if (operation == "event:unlisten") {
      const std::int64_t subscription = listen("download-progress");
      const json reply =
          send({{"type", "unlisten"}, {"id", 9}, {"event", "download-progress"}, {"subscription", subscription}});
      EXPECT_EQ(reply["ok"], true) << reply.dump();
    } else {
      // Opening links is the navigation policy's (its own tests); nothing else may be granted.
      EXPECT_TRUE(operation.starts_with("opener:open_url")) << operation;
    }
  }
  // These include maximize and set_title, which the window could perform. They are still refused
  // because they are outside the grant.
  for (const char* operation : {"current_monitor", "primary_monitor", "available_monitors", "cursor_position",
                                "maximize", "unmaximize", "set_title", "no_such_operation"}) {
    EXPECT_EQ(send({{"type", "window"}, {"id", 9}, {"op", operation}})["error"],
              std::string("window operation ") + operation + " is not allowed for window main");
  }
}

TEST_F(BridgeTest, EventsReachEveryLiveSubscriptionInOrder) {
  const std::int64_t first = listen("download-progress");
  const std::int64_t second = listen("download-progress");
  const std::int64_t other = listen("done");
  EXPECT_NE(first, second);

  // Sent from another thread, as the provisioning worker does, while the main loop turns.
  std::atomic<bool> sent{false};
  // Each of the 50 emissions reaches both download-progress subscriptions, giving 100 events. The
  // "done" subscription gets none.
  std::thread sender([&] {
    for (int i = 0; i < 50; ++i) send_download_progress(*app_, static_cast<std::uint64_t>(i), 49);
    sent = true;
  });
  // The loop turns while the sender is still posting, which exercises the queue's locking. The
  // final run_main_loop after join drains whatever was posted last.
  while (!sent) {
    run_main_loop();
    std::this_thread::yield();
  }
  sender.join();
  run_main_loop();

  const auto received = events();
  ASSERT_EQ(received.size(), 100u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i]["event"], "download-progress");
    // Events alternate first, second, so each emission fans out in subscription order before the
    // next one. For example, i = 7 is the second subscription with downloaded 3 (7 / 2).
    EXPECT_EQ(received[i]["id"], i % 2 == 0 ? first : second);
    EXPECT_EQ(received[i]["payload"], json({{"downloaded", i / 2}, {"total", 49}}));
  }
  (void)other;
}

TEST_F(BridgeTest, AnEventWithoutListenerIsLost) {
  // Emitted before any listener exists, the event is dropped rather than held, so listening
  // afterwards delivers nothing.
  send_running(*app_);  // nobody listens yet
  run_main_loop();
  const std::int64_t subscription = listen("running");
  run_main_loop();
  EXPECT_TRUE(events().empty());

  send_running(*app_);
  run_main_loop();
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], json({{"type", "event"}, {"event", "running"}, {"id", subscription}, {"payload", nullptr}}));
}

TEST_F(BridgeTest, UnlistenStopsDeliveryEvenForEventsAlreadyOnTheirWay) {
  const std::int64_t subscription = listen("error");
  // The error is emitted before the unlisten but delivered only at run_main_loop. Subscriptions
  // are therefore checked at delivery time, not at emission.
  send_error(*app_, "first");
  EXPECT_EQ(send({{"type", "unlisten"}, {"id", 9}, {"event", "error"}, {"subscription", subscription}}),
            json::parse(R"({"type":"reply","id":9,"ok":true,"value":null})"));
  send_error(*app_, "second");
  run_main_loop();
  EXPECT_TRUE(events().empty());
}

TEST_F(BridgeTest, UnlistenNeedsTheMatchingEventName) {
  const std::int64_t subscription = listen("done");
  // The reply is not checked: an unlisten naming the wrong event leaves the "done" subscription
  // alive, so the later emission is still delivered.
  send({{"type", "unlisten"}, {"id", 9}, {"event", "error"}, {"subscription", subscription}});
  send_done(*app_);
  run_main_loop();
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(BridgeTest, APageReloadEndsAllSubscriptions) {
  listen("done");
  subscriptions_->clear();  // what the shell does when a page load starts
  send_done(*app_);
  run_main_loop();
  EXPECT_TRUE(events().empty());
  // New subscriptions get fresh identifiers.
  EXPECT_GT(listen("done"), 0);
}

TEST_F(BridgeTest, InvalidEventNamesAreRefused) {
  for (const char* name : {"", "with space", "quote\"", "<script>", "ünï"}) {
    const json reply = send({{"type", "listen"}, {"id", 10}, {"event", name}});
    EXPECT_EQ(reply["ok"], false) << name;
  }
}

TEST_F(BridgeTest, PayloadsTravelAsTheSenderSerialisedThem) {
  listen("error");
  listen("extract-progress");
  send_error(*app_, "");
  send_error(*app_, "No such file or directory (os error 2)");
  // The largest 64-bit unsigned value is compared as dumped text, so it must arrive exactly, with
  // no rounding through a double.
  send_extract_progress(*app_, 18446744073709551615ull, 18446744073709551615ull);
  run_main_loop();
  const auto received = events();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0]["payload"], "");
  EXPECT_EQ(received[1]["payload"], "No such file or directory (os error 2)");
  EXPECT_EQ(received[2]["payload"].dump(), R"({"processed":18446744073709551615,"total":18446744073709551615})");
}

TEST_F(BridgeTest, AfterTheLoopEndsEventsAndExitRequestsAreRefused) {
  listen("done");
  // The exit request is queued; quit(0) reaches the endpoint only once the loop runs the task.
  EXPECT_TRUE(app_->request_exit(0));
  run_main_loop();
  EXPECT_EQ(page_->exit_statuses, std::vector<int>{0});

  // Once the queue is closed, emit and request_exit report failure by returning false.
  queue_->close();
  EXPECT_FALSE(app_->emit("done", "null"));
  EXPECT_FALSE(app_->request_exit(0));
}

}  // namespace
}  // namespace kalmira
