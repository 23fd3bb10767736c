/*
 * Tests the page commands through the command handler, with a fake main loop and a worker that the
 * test holds. A start_download run blocks in HeldWorker until released, so the tests can check the
 * immediate answer, that a second start is ignored while one runs, the run's stack size and who
 * keeps the app handle alive. close_app is checked with the queue open, where quit is posted and
 * later run by run_main_loop, and with it closed, where the process exits at once.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/page_commands.hpp"
#include "app/program.hpp"

namespace kalmira {
namespace {

// A provisioning run that waits until the test lets it finish.
class HeldWorker {
 public:
  // Each run waits until the releases catch up with the starts, so one release() lets one held run
  // through; the 20-second limit keeps a broken test from hanging.
  void run(EventSink& sink) {
    std::unique_lock lock(mutex_);
    ++started_;
    sinks_.push_back(&sink);
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ >= started_; });
    // The lock is dropped while sending, so nothing the sink does runs under the worker's mutex.
    lock.unlock();
    send_done(sink);
    lock.lock();
    ++finished_;
    changed_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // Waits for at least these counts and gives false after 20 seconds, which the ASSERTs turn into
  // a failure.
  bool wait_for(int started, int finished) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return started_ >= started && finished_ >= finished; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<EventSink*> sinks() {
    std::lock_guard lock(mutex_);
    return sinks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0, released_ = 0, finished_ = 0;
  std::vector<EventSink*> sinks_;
};

class Recorder : public ShellEndpoint {
 public:
  void send_to_page(const std::string&) override {}
  void quit(int status) override { statuses.push_back(status); }
  std::vector<int> statuses;
};

class PageCommandsTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppHandle> make_app(std::shared_ptr<MainThreadQueue> queue) {
    return std::make_shared<AppHandle>(Identity{}, std::move(queue), std::make_shared<Subscriptions>(), endpoint_);
  }
  // The waker only stores tasks, so nothing posted to the main thread runs until run_main_loop.
  std::shared_ptr<MainThreadQueue> queue_ = MainThreadQueue::create([this](MainThreadQueue::Task task) {
    std::lock_guard lock(mutex_);
    wakeups_.push_back(std::move(task));
  });
  void run_main_loop() {
    // Tasks are swapped out under the lock and run outside it, so a task that posts again adds to
    // the next batch instead of deadlocking.
    std::vector<MainThreadQueue::Task> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(wakeups_);
    }
    for (auto& task : batch) task();
  }

  // Calls a command the way the bridge does and gives its answer.
  std::optional<Result<std::string>> call(const CommandHandler& handler, std::string_view name,
                                          const std::shared_ptr<AppHandle>& app) {
    // Stays empty if the command has not answered by the time the handler returns; a declined name
    // gives nullopt from the check below.
    std::optional<Result<std::string>> answer;
    CommandCall command("{}", app, [&](Result<std::string> outcome) { answer = std::move(outcome); });
    if (!handler(name, command)) return std::nullopt;
    return answer;
  }

  std::mutex mutex_;
  std::vector<MainThreadQueue::Task> wakeups_;
  std::shared_ptr<Recorder> endpoint_ = std::make_shared<Recorder>();
  HeldWorker worker_;
};

TEST_F(PageCommandsTest, StartDownloadAnswersNullAtOnceAndRunsOneWorkerAtATime) {
  const CommandHandler handler = page_commands([this](EventSink& sink) { worker_.run(sink); });
  const auto app = make_app(queue_);

  auto answer = call(handler, "start_download", app);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "null");  // answered while the worker is still held
  ASSERT_TRUE(worker_.wait_for(1, 0));

  // A second start during the run is answered the same way and starts nothing.
  answer = call(handler, "start_download", app);
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "null");

  worker_.release();
  ASSERT_TRUE(worker_.wait_for(1, 1));
  // The run clears its mark as it ends; give its thread the moment to get there.
  for (int i = 0; i < 500 && app->background_run_active().load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Still one: the second start during the run started nothing.
  EXPECT_EQ(worker_.started(), 1);

  // Once the run is over, a new start starts a new run.
  answer = call(handler, "start_download", app);
  ASSERT_TRUE(answer && *answer);
  // The count rising to 2 shows that the cleared mark lets a new run start.
  ASSERT_TRUE(worker_.wait_for(2, 1));
  worker_.release();
  ASSERT_TRUE(worker_.wait_for(2, 2));

  // Each run got the caller's own handle.
  for (EventSink* sink : worker_.sinks()) EXPECT_EQ(sink, app.get());
}

TEST_F(PageCommandsTest, TheRunHasATwoMebibyteStack) {
  std::promise<std::size_t> stack;
  const CommandHandler handler = page_commands([&](EventSink&) {
    pthread_attr_t attributes;
    std::size_t size = 0;
    // pthread_getattr_np is a GNU extension; if it fails, the size stays 0 and the check below
    // fails.
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &size);
      ::pthread_attr_destroy(&attributes);
    }
    stack.set_value(size);
  });
  const auto app = make_app(queue_);
  ASSERT_TRUE(call(handler, "start_download", app));
  auto size = stack.get_future();
  ASSERT_EQ(size.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(size.get(), 2u * 1024 * 1024);
  // Waits up to about a second (500 × 2 ms) for the run to end before the test returns.
  for (int i = 0; i < 500 && app->background_run_active().load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST_F(PageCommandsTest, TheRunKeepsTheHandleAliveWhenEveryoneElseLetsGo) {
  const CommandHandler handler = page_commands([this](EventSink& sink) { worker_.run(sink); });
  auto app = make_app(queue_);
  ASSERT_TRUE(call(handler, "start_download", app));
  ASSERT_TRUE(worker_.wait_for(1, 0));
  const std::weak_ptr<AppHandle> watch = app;
  app.reset();
  // Still alive with the test's reference gone, because the run holds its own.
  EXPECT_FALSE(watch.expired());
  worker_.release();  // the run now sends `done` through the handle only it holds
  ASSERT_TRUE(worker_.wait_for(1, 1));
  // The handle goes once the run ends and drops it; this is polled for up to about a second.
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(watch.expired());
}

TEST_F(PageCommandsTest, CloseAppAsksTheLoopToEndWithStatusZero) {
  const CommandHandler handler = page_commands([](EventSink&) {});
  auto answer = call(handler, "close_app", make_app(queue_));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "null");
  EXPECT_TRUE(endpoint_->statuses.empty());  // posted, not yet handled
  // Running the stored wakeups delivers the posted quit to the Recorder.
  run_main_loop();
  EXPECT_EQ(endpoint_->statuses, std::vector<int>{0});
}

TEST_F(PageCommandsTest, CloseAppWithTheLoopGoneExitsAtOnceWithStatusZero) {
  const CommandHandler handler = page_commands([](EventSink&) {});
  // With the queue closed the quit cannot be posted; EXPECT_EXIT runs the call in a child process,
  // which must exit with status 0.
  queue_->close();
  const auto app = make_app(queue_);
  EXPECT_EXIT((void)call(handler, "close_app", app), ::testing::ExitedWithCode(0), "");
}

TEST_F(PageCommandsTest, OtherNamesAreDeclined) {
  const CommandHandler handler = page_commands([](EventSink&) {});
  const auto app = make_app(queue_);
  // Names must match exactly: another case, a trailing space or line feed, a hyphen, camel case,
  // the empty name and a bare prefix are all declined.
  for (const char* name :
       {"Close_App", "CLOSE_APP", "close_app ", "start-download", "startDownload", "", "start_download\n", "close"}) {
    EXPECT_FALSE(call(handler, name, app)) << name;
  }
  EXPECT_TRUE(endpoint_->statuses.empty());
}

}  // namespace
}  // namespace kalmira
