// The real shell on GTK + WebKitGTK, each test on its own Xvfb: the window as the desktop sees it,
// the page served from the embedded table, the bridge end to end, drag regions, links, storage,
// and the environment handed to the Java launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "config/settings.hpp"
#include "window_harness.hpp"

namespace kalmira::testing {
namespace {

using nlohmann::json;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ready()) GTEST_SKIP() << "Xvfb could not be started";
  }

  // Starts the test program with a scenario; its output goes to the session's log.
  std::unique_ptr<BackgroundProgram> start(const std::string& scenario,
                                           const std::map<std::string, std::string>& extra = {}) {
    auto environment = session_.environment();
    environment["KALMIRA_TEST_SCENARIO"] = scenario;
    environment["KALMIRA_TEST_REPORT"] = session_.path("report.jsonl");
    environment["KALMIRA_TEST_GO"] = session_.path("go");
    for (auto& [name, value] : extra) environment[name] = value;
    return std::make_unique<BackgroundProgram>(std::vector<std::string>{shell_test_app_path()}, environment,
                                               session_.path("app.log"));
  }

  void go(const std::string& instruction) { write_text(session_.path("go"), instruction); }

  // The program must end by itself, through close_app, with status 0.
  void expect_clean_exit(BackgroundProgram& program) {
    const auto status = program.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "still running; log:\n" << read_text(session_.path("app.log"));
    EXPECT_EQ(*status, 0) << read_text(session_.path("app.log"));
  }

  json report(const std::string& key) {
    const auto found = reports_.wait_for(key);
    EXPECT_TRUE(found.has_value()) << "no report " << key << "; log:\n" << read_text(session_.path("app.log"));
    return found.value_or(json());
  }

  XvfbDisplay display_;
  Session session_{display_};
  Reports reports_{session_.path("report.jsonl")};
};

TEST_F(WindowTest, OpensCentredFramelessUnresizableAndFocused) {
  auto program = start("stay");
  ASSERT_EQ(report("ready"), json(true));

  const std::string window = find_main_window(display_);
  ASSERT_FALSE(window.empty()) << run_x_tool(display_, {"xwininfo", "-root", "-tree"});
  const auto geometry = window_geometry(display_, window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 512);
  EXPECT_EQ(geometry->height, 300);
  EXPECT_EQ(geometry->x, (1280 - 512) / 2);  // centred on the 1280x800 screen
  EXPECT_EQ(geometry->y, (800 - 300) / 2);

  const std::string properties = run_x_tool(display_, {"xprop", "-id", window});
  // Motif hints: flags say "decorations given", and the decorations are none.
  EXPECT_NE(properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << properties;
  // Not resizable: the smallest and the largest size are both the window's size.
  EXPECT_NE(properties.find("program specified minimum size: 512 by 300"), std::string::npos) << properties;
  EXPECT_NE(properties.find("program specified maximum size: 512 by 300"), std::string::npos) << properties;
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"com.kalmira.prestarter\""), std::string::npos) << properties;
  // The desktop entry names the window's class, so that the desktop groups the window with it.
  const std::string entry = read_text(std::string(KALMIRA_SOURCE_DIR) + "/packaging/com.kalmira.prestarter.desktop");
  const auto wm_class = entry.find("\nStartupWMClass=");
  ASSERT_NE(wm_class, std::string::npos) << entry;
  const std::string startup_class = entry.substr(wm_class + 16, entry.find('\n', wm_class + 1) - wm_class - 16);
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"com.kalmira.prestarter\", \"" + startup_class + "\"\n"),
            std::string::npos)
      << startup_class << " in " << properties;
  EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Калмира\""), std::string::npos) << properties;
  // Visible and holding the keyboard focus.
  EXPECT_NE(run_x_tool(display_, {"xwininfo", "-id", window}).find("Map State: IsViewable"), std::string::npos);
  const std::string focus = run_x_tool(display_, {"xdotool", "getwindowfocus"});
  EXPECT_EQ(std::stoul(focus), std::stoul(window, nullptr, 16));

  // For a look with an image viewer.
  (void)run_x_tool(display_, {"import", "-window", "root", std::string(KALMIRA_BINARY_DIR) + "/shell-window.png"});

  go("finish");
  expect_clean_exit(*program);
}

TEST_F(WindowTest, ThePageComesFromTheEmbeddedTable) {
  auto program = start("assets");
  const json assets = report("assets");
  const std::string index = read_text(std::string(KALMIRA_SOURCE_DIR) + "/tests/shell/page/index.html");
  for (const char* path : {"/", "/index.html", "/no/such/page"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(assets[path]["ok"], true);
    EXPECT_EQ(assets[path]["value"]["status"], 200);
    EXPECT_EQ(assets[path]["value"]["body"], index);
  }
  EXPECT_EQ(assets["/about"]["value"]["body"], "<!doctype html><title>about</title>about page\n");
  EXPECT_EQ(assets["/sub"]["value"]["body"], "<!doctype html><title>sub</title>sub index\n");
  EXPECT_EQ(assets["/sub/"]["value"]["body"], "<!doctype html><title>sub</title>sub index\n");
  EXPECT_EQ(assets["/style.css"]["value"]["body"],
            read_text(std::string(KALMIRA_SOURCE_DIR) + "/tests/shell/page/style.css"));
  // The content types are right: module scripts load (they must be served as JavaScript), the
  // style sheet applies (it must be served as CSS), and the document is HTML read as UTF-8.
  EXPECT_EQ(assets["marker"], "dependency loaded");
  EXPECT_EQ(assets["styleRules"], 10);
  EXPECT_EQ(assets["contentType"], "text/html");
  EXPECT_EQ(assets["secure"], true);
  EXPECT_EQ(assets["href"], "kalmira://app/index.html");
  EXPECT_EQ(assets["title"], "Калмира test page");
  EXPECT_EQ(assets["charset"], "UTF-8");
  EXPECT_EQ(assets["styled"], "512px");
  expect_clean_exit(*program);
}

TEST_F(WindowTest, CommandsWindowOperationsAndRefusals) {
  auto program = start("protocol");
  const json results = report("protocol");

  EXPECT_EQ(results["unknown"], json({{"ok", false}, {"error", "unknown command: no_such_command"}}));
  for (const json& rejected : results["caseChanged"]) {
    EXPECT_EQ(rejected["ok"], false);
    EXPECT_TRUE(rejected["error"].get<std::string>().starts_with("unknown command: ")) << rejected;
  }

  // start_download answers null at once; a second start during the run starts no second worker,
  // and once the run is over a new start starts a new one.
  EXPECT_EQ(results["firstStart"], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(results["secondStart"], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(results["runsDuringRun"], 1);
  EXPECT_EQ(results["runsAfterRun"], 2);
  EXPECT_EQ(results["workerEvents"], json({"started", "finished", "started", "finished"}));

  const json& operations = results["windowOps"];
  EXPECT_EQ(operations["minimize"], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(operations["start_dragging"], json({{"ok", true}, {"value", nullptr}}));
  for (const char* refused :
       {"close", "set_size", "set_position", "set_resizable", "destroy", "hide", "Minimize", "set_decorations"}) {
    EXPECT_EQ(operations[refused]["ok"], false) << refused;
    EXPECT_EQ(operations[refused]["error"],
              std::string("window operation ") + refused + " is not allowed for window main");
  }

  const json& queries = results["queries"];
  EXPECT_EQ(queries["inner_size"]["value"], json({{"width", 512}, {"height", 300}}));
  EXPECT_EQ(queries["is_resizable"]["value"], false);
  EXPECT_EQ(queries["is_decorated"]["value"], false);
  EXPECT_EQ(queries["is_minimizable"]["value"], true);
  EXPECT_EQ(queries["title"]["value"], "Калмира");
  EXPECT_EQ(queries["scale_factor"]["value"], 1.0);

  const json& bad = results["badMessages"];
  EXPECT_EQ(bad[0]["error"], "bad message: no command name");
  EXPECT_EQ(bad[1]["error"], "bad message: unknown type teleport");
  EXPECT_EQ(bad[2]["error"], "bad message: the arguments of a command must be an object");
  EXPECT_EQ(bad[3]["error"], "invalid event name: bad name");
  // Texts that are not protocol messages (and objects posted instead of text) are dropped, and
  // the bridge goes on answering.
  EXPECT_EQ(results["stillAnswering"], json({{"ok", true}, {"value", 2}}));
  expect_clean_exit(*program);
}

TEST_F(WindowTest, EventsArriveInOrderAndOnlyWhileSubscribed) {
  auto program = start("events");
  const json results = report("events");
  EXPECT_EQ(results["seqCount"], 300);  // the event sent before subscribing never arrives
  EXPECT_EQ(results["seqInOrder"], true);
  EXPECT_EQ(results["seqFirst"][2], 0);

  const std::int64_t first = results["multiIds"][0];
  const std::int64_t second = results["multiIds"][1];
  EXPECT_NE(first, second);
  EXPECT_EQ(results["unlisten"], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(results["multiA"], json({{first, 1}}));
  EXPECT_EQ(results["multiB"], json({{second, 1}, {second, 2}}));

  EXPECT_EQ(results["standard"], json::parse(R"([["error",""],["running",null],["done",null],
      ["download-progress",{"downloaded":1,"total":2}],["extract-progress",{"processed":3,"total":4}]])"));
  EXPECT_EQ(results["stray"], 0);
  expect_clean_exit(*program);
}

TEST_F(WindowTest, StorageOfOneRunIsGoneInTheNext) {
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::filesystem::remove(session_.path("report.jsonl"));
    auto program = start("storage");
    const json results = report("storage");
    EXPECT_EQ(results["local"], nullptr);
    EXPECT_EQ(results["session"], nullptr);
    EXPECT_EQ(results["cookie"], "");
    EXPECT_EQ(results["indexedDbFresh"], true);
    EXPECT_EQ(results["localAfterSet"], "kept?");  // storage works within the run
    expect_clean_exit(*program);
  }
}

TEST_F(WindowTest, DragRegionsMoveTheWindowOnlyFromMarkedElements) {
  auto program = start("window");
  const json ready = report("ready");
  EXPECT_EQ(ready["size"], json({{"width", 512}, {"height", 300}}));
  const std::string window = find_main_window(display_);
  ASSERT_FALSE(window.empty());

  // Presses at window coordinates (see tests/shell/page/style.css), dragged by (dx, dy).
  const auto drag = [&](int x, int y, int dx, int dy, const char* button = "1") {
    const auto at = window_geometry(display_, window);
    const int sx = at->x + x;
    const int sy = at->y + y;
    run_x_tool(display_, {"xdotool", "mousemove", std::to_string(sx), std::to_string(sy)});
    run_x_tool(display_, {"xdotool", "mousedown", button});
    // The press travels through the page's script and back before the pointer moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int step = 1; step <= 4; ++step) {
      run_x_tool(display_,
                 {"xdotool", "mousemove", std::to_string(sx + dx * step / 4), std::to_string(sy + dy * step / 4)});
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    run_x_tool(display_, {"xdotool", "mouseup", button});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return window_geometry(display_, window);
  };

  const auto start_at = window_geometry(display_, window);
  ASSERT_TRUE(start_at);
  auto now = drag(100, 50, 60, 40);  // on the marked element itself
  EXPECT_EQ(now->x, start_at->x + 60);
  EXPECT_EQ(now->y, start_at->y + 40);

  const auto moved = *now;
  for (const auto& [x, y] : {std::pair{350, 50}, {100, 135}, {380, 135}}) {  // child, "false", plain
    now = drag(x, y, 50, 50);
    EXPECT_EQ(now->x, moved.x) << x << "," << y;
    EXPECT_EQ(now->y, moved.y) << x << "," << y;
  }
  now = drag(100, 50, 50, 50, "3");  // not the primary button
  EXPECT_EQ(now->x, moved.x);

  go("report-1");
  // The press on the drag region never reached the page; every other press did.
  EXPECT_EQ(report("report-1"), json::parse(R"([["drag-child",0],["no-drag",0],["plain",0],["drag",2]])"));
  go("finish");
  expect_clean_exit(*program);
}

TEST_F(WindowTest, TheFirstClickIntoAnInactiveWindowOnlyActivatesIt) {
  auto program = start("window");
  report("ready");
  const std::string window = find_main_window(display_);
  ASSERT_FALSE(window.empty());
  const auto at = window_geometry(display_, window);
  const std::string x = std::to_string(at->x + 380);
  const std::string y = std::to_string(at->y + 135);

  // Another window takes the focus, so ours is no longer the active one.
  auto environment = session_.environment();
  BackgroundProgram other({"/usr/bin/xmessage", "-geometry", "200x80+0+0", "-title", "kalmira-other", "other"},
                          environment, session_.path("other.log"));
  std::string other_window;
  for (int i = 0; i < 100 && other_window.empty(); ++i) {
    other_window = run_x_tool(display_, {"xdotool", "search", "--name", "^kalmira-other$"});
    if (other_window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(other_window.empty());
  other_window = other_window.substr(0, other_window.find('\n'));
  run_x_tool(display_, {"xdotool", "mousemove", "50", "30"});
  run_x_tool(display_, {"xdotool", "windowfocus", "--sync", other_window});
  ASSERT_EQ(run_x_tool(display_, {"xdotool", "getwindowfocus"}), other_window + "\n");

  run_x_tool(display_, {"xdotool", "mousemove", x, y, "click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run_x_tool(display_, {"xdotool", "mousemove", x, y, "click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The window is active again, and only the second click reached the page.
  EXPECT_EQ(std::stoul(run_x_tool(display_, {"xdotool", "getwindowfocus"})), std::stoul(window, nullptr, 16));
  go("report-1");
  EXPECT_EQ(report("report-1"), json::parse(R"([["plain",0]])"));
  go("finish");
  expect_clean_exit(*program);
}

TEST_F(WindowTest, LinksElsewhereGoToTheDesktopOnlyForHttps) {
  // The desktop's https handler is a script that notes what it was given.
  const std::string opened = session_.path("opened.txt");
  const std::string handler = session_.path("handler.sh");
  write_text(handler, "#!/bin/sh\necho \"$1\" >> '" + opened + "'\n", 0755);
  make_folders(session_.path("data/applications"));
  write_text(session_.path("data/applications/kalmira-test-opener.desktop"),
             "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + handler +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
  write_text(session_.path("config/mimeapps.list"),
             "[Default Applications]\nx-scheme-handler/https=kalmira-test-opener.desktop\n"
             "x-scheme-handler/http=kalmira-test-opener.desktop\n");

  auto program = start("window");
  report("ready");
  const std::string window = find_main_window(display_);
  ASSERT_FALSE(window.empty());
  const auto at = window_geometry(display_, window);
  for (const int x : {80, 250, 420}) {  // https link, http link, https link with target=_blank
    run_x_tool(display_,
               {"xdotool", "mousemove", std::to_string(at->x + x), std::to_string(at->y + 190), "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(wait_for_file(opened, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(read_text(opened), "https://example.invalid/from-link\nhttps://example.invalid/new-window\n");

  go("finish");
  const json final = report("final");
  EXPECT_EQ(final["href"], "kalmira://app/index.html");  // the window never left the page
  expect_clean_exit(*program);
}

// A runtime folder whose bin/java is the machine's Java.
std::string fake_runtime(const std::string& folder) {
  const std::string java = std::filesystem::canonical("/usr/bin/java");
  make_folders(folder + "/bin");
  std::filesystem::create_symlink(java, folder + "/bin/java");
  return folder;
}

TEST_F(WindowTest, TheLauncherStartedFromTheWindowPathGetsTheTwoVariables) {
  const std::string probe = session_.path("probe.txt");
  auto program = start("launch", {{"KALMIRA_TEST_RUNTIME", fake_runtime(session_.path("runtime-jre"))},
                                  {"KALMIRA_LAUNCHER_PROBE", probe},
                                  {"__GL_THREADED_OPTIMIZATIONS", "1"},
                                  {"__NV_DISABLE_EXPLICIT_SYNC", "0"}});
  EXPECT_EQ(report("launch"), json({"done"}));
  expect_clean_exit(*program);
  ASSERT_TRUE(wait_for_file(probe, std::chrono::seconds(30)));
  const std::string seen = read_text(probe);
  EXPECT_NE(seen.find("__GL_THREADED_OPTIMIZATIONS=0\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("__NV_DISABLE_EXPLICIT_SYNC=1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("archive=" + shell_test_app_path()), std::string::npos) << seen;
}

// The program itself, on a warm start: the hand-off happens before the window path, so the
// launcher gets the variables only if they were there already, and no GUI library is loaded.
TEST_F(WindowTest, AWarmStartSetsNeitherVariableAndLoadsNoGuiLibrary) {
  auto environment = session_.environment();
  const std::string home = environment["HOME"];
  const std::string settings = settings_folder_below(home);
  fake_runtime(settings + "/JRE-25");
  write_text(settings + "/JRE-25/success-extracted-mark", "");
  write_text(settings + "/kalmira-config.json", serialize_config(Config{"25+37", 25, now_utc()}));

  const std::string probe = session_.path("probe.txt");
  environment["KALMIRA_LAUNCHER_PROBE"] = probe;
  environment["LD_DEBUG"] = "libs";
  const ProgramRun run = run_program({program_path()}, environment);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  ASSERT_TRUE(wait_for_file(probe, std::chrono::seconds(30)));
  const std::string seen = read_text(probe);
  EXPECT_NE(seen.find("__GL_THREADED_OPTIMIZATIONS=null\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("__NV_DISABLE_EXPLICIT_SYNC=null\n"), std::string::npos) << seen;

  // LD_DEBUG reports every library the loader maps: none of the window path's (the Java
  // launcher's own loading shows up too, but it loads no GTK either).
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libglib-2.0",
                              "libgobject-2.0", "libgio-2.0", "libsoup", "libbrotli"}) {
    EXPECT_EQ(run.err.find(library), std::string::npos) << library;
  }
}

TEST_F(WindowTest, AFailedConfigurationEndsWithStatus101AndOneLine) {
  auto environment = session_.environment();
  environment["KALMIRA_TEST_SCENARIO"] = "bad-config";
  environment["__GL_THREADED_OPTIMIZATIONS"] = "1";
  environment["__NV_DISABLE_EXPLICIT_SYNC"] = "0";
  const ProgramRun run = run_program({shell_test_app_path()}, environment);
  EXPECT_EQ(run.exit_status, 101);
  // Created on a helper thread with an 8 MiB stack, after both variables were set.
  EXPECT_EQ(run.err,
            "kalmira: failed to create the generated configuration: stack 8388608 off the main thread, "
            "__GL_THREADED_OPTIMIZATIONS=0 __NV_DISABLE_EXPLICIT_SYNC=1\n");
  EXPECT_TRUE(find_main_window(display_).empty());
}

TEST_F(WindowTest, WithoutADisplayTheWindowPathStopsWithAReport) {
  auto environment = session_.environment();
  environment.erase("DISPLAY");
  environment["KALMIRA_TEST_SCENARIO"] = "stay";
  const ProgramRun run = run_program({shell_test_app_path()}, environment);
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE(run.err.find("kalmira: running the application failed: cannot open a display"), std::string::npos)
      << run.err;
}

// Hides WebKitGTK from the program (a private mount namespace, the library's file replaced by an
// empty one): the window path names what is missing and ends with a non-zero status.
TEST_F(WindowTest, WithoutWebKitTheWindowPathNamesWhatIsMissing) {
  const char* library = "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0";
  if (!exists(library) || ::geteuid() != 0 || !exists("/usr/bin/unshare")) {
    GTEST_SKIP() << "needs root, unshare and " << library;
  }
  const std::string real = std::filesystem::canonical(library);
  auto environment = session_.environment();
  environment["KALMIRA_TEST_SCENARIO"] = "stay";
  const ProgramRun run =
      run_program({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                   "mount --bind /dev/null '" + real + "' || exit 77; exec '" + shell_test_app_path() + "'"},
                  environment);
  if (run.exit_status == 77) GTEST_SKIP() << "no private mounts here: " << run.err;
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE(run.err.find("kalmira: running the application failed: WebKitGTK 4.1 cannot be loaded: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("libwebkit2gtk-4.1.so.0"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kalmira::testing
