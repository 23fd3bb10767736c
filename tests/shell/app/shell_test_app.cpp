// The shell's test program: the real window path (run_shell) with a test page and a few test-only
// commands through which the page reports what it saw. Its provisioning worker is chosen by the
// scenario, so a test can hold a run open or start the Java launcher from the window path.
//
// Environment: KALMIRA_TEST_SCENARIO (given to the page), KALMIRA_TEST_REPORT (file the page's
// reports are appended to, one JSON object a line), KALMIRA_TEST_GO (file whose text the page
// polls for instructions), KALMIRA_TEST_RUNTIME (runtime folder for the "launch" scenario). The
// scenario "bad-config" makes creating the configuration fail.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/page_commands.hpp"
#include "app/program.hpp"
#include "launch/launcher.hpp"
#include "platform/exe_path.hpp"
#include "platform/fd.hpp"
#include "platform/file_io.hpp"
#include "provisioning/provisioning.hpp"
#include "shell/shell_start.hpp"

namespace {

using nlohmann::json;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class TestApp {
 public:
  // The "bad-config" scenario fails the configuration and says where it ran and what it saw.
  kalmira::Result<kalmira::ShellConfig> create_config() {
    if (scenario_ != "bad-config") return kalmira::program_shell_config();
    pthread_attr_t attributes;
    std::size_t stack = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &stack);
      ::pthread_attr_destroy(&attributes);
    }
    return kalmira::fail("stack " + std::to_string(stack) + (::gettid() == ::getpid() ? " on" : " off") +
                         " the main thread, __GL_THREADED_OPTIMIZATIONS=" + environment("__GL_THREADED_OPTIMIZATIONS") +
                         " __NV_DISABLE_EXPLICIT_SYNC=" + environment("__NV_DISABLE_EXPLICIT_SYNC"));
  }

  void worker(kalmira::EventSink& sink) {
    if (scenario_ == "launch") {
      const auto started = kalmira::start_launcher(environment("KALMIRA_TEST_RUNTIME"), own_executable_);
      if (started) {
        kalmira::send_done(sink);
      } else {
        kalmira::send_error(sink, started.error());
      }
      return;
    }
    if (scenario_ == "protocol") {
      std::unique_lock lock(mutex_);
      const int run = ++started_;
      lock.unlock();
      (void)sink.emit("test-worker", json("started").dump());
      lock.lock();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_ >= run; });
      lock.unlock();
      (void)sink.emit("test-worker", json("finished").dump());
      return;
    }
    // The program's worker, against a catalogue and a fallback that do not answer.
    const kalmira::Endpoints nowhere{.catalogue_url = "https://127.0.0.1:9/catalogue",
                                     .fallback_base_url = "https://127.0.0.1:9/fallback",
                                     .https = {}};
    kalmira::run_provisioning(sink, nowhere, own_executable_);
  }

  bool command(std::string_view name, kalmira::CommandCall& call) {
    const json arguments = json::parse(call.arguments_json());
    if (name == "test_scenario") {
      call.resolve(json(scenario_).dump());
    } else if (name == "test_report") {
      append_report(json{{"key", arguments.value("key", "")}, {"value", arguments.value("value", json())}});
      call.resolve("null");
    } else if (name == "test_go") {
      const auto text = kalmira::read_file(environment("KALMIRA_TEST_GO"));
      call.resolve(text ? json(*text).dump() : "null");
    } else if (name == "test_worker_runs") {
      std::lock_guard lock(mutex_);
      call.resolve(std::to_string(started_));
    } else if (name == "test_release_worker") {
      std::lock_guard lock(mutex_);
      ++released_;
      changed_.notify_all();
      call.resolve("null");
    } else if (name == "test_emit") {
      // Sent from another thread, as the provisioning worker sends; all of them are on their way
      // (or dropped) before the answer.
      const auto app = call.app();
      const std::string event = arguments.value("event", "");
      const json payloads = arguments.value("payloads", json::array());
      std::thread sender([&] {
        for (const json& payload : payloads) (void)app->emit(event, payload.dump());
      });
      sender.join();
      call.resolve("null");
    } else if (name == "test_emit_standard") {
      const auto app = call.app();
      std::thread sender([&] {
        kalmira::send_error(*app, "");
        kalmira::send_running(*app);
        kalmira::send_done(*app);
        kalmira::send_download_progress(*app, 1, 2);
        kalmira::send_extract_progress(*app, 3, 4);
      });
      sender.join();
      call.resolve("null");
    } else {
      return false;
    }
    return true;
  }

 private:
  void append_report(const json& line) {
    const kalmira::UniqueFd file(
        ::open(environment("KALMIRA_TEST_REPORT").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (file) (void)kalmira::write_all(file.get(), line.dump() + "\n");
  }

  const std::string scenario_ = environment("KALMIRA_TEST_SCENARIO");
  const kalmira::Result<std::string> own_executable_ = kalmira::own_executable_path();
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int released_ = 0;
};

}  // namespace

int main() {
  auto app = std::make_shared<TestApp>();
  kalmira::prepare_window_environment();
  kalmira::run_shell(kalmira::ShellStart{
      .create_config = [app] { return app->create_config(); },
      .commands = kalmira::either(
          kalmira::page_commands([app](kalmira::EventSink& sink) { app->worker(sink); }),
          [app](std::string_view name, kalmira::CommandCall& call) { return app->command(name, call); }),
  });
}
