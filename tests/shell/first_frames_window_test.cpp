// The program's own page in the real WebKitGTK window under Xvfb, watched as a person sees it from
// the moment the window maps until the page shows: the screen under the window is read at short
// intervals, and no frame may be lighter than the page's dark panel, neither before the page's
// first paint nor at the panel's rounded corners afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "window_harness.hpp"

// Last: Xlib's macros (Bool, None, Status) would break the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace kalmira::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 512;
constexpr int kHeight = 300;

// Rec. 601 luma of an 8-bit colour.
int luma(int red, int green, int blue) { return (299 * red + 587 * green + 114 * blue) / 1000; }

// The panel's lightest background colour is #1b1d20 (the top of its gradient). Outside the panel
// nothing may be lighter; inside it the green glow over that colour adds some.
const int kPanelLuma = luma(0x1b, 0x1d, 0x20);
const int kPanelCeiling = kPanelLuma + 16;

struct Frame {
  std::chrono::milliseconds since_map{};
  std::vector<unsigned char> rgb;  // kWidth * kHeight * 3

  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3]; }
  int luma_at(int x, int y) const { return luma(at(x, y)[0], at(x, y)[1], at(x, y)[2]); }

  // Pixels lighter than the panel, in thousandths of the window.
  int light_per_mille() const {
    std::size_t light = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) light += luma_at(x, y) > kPanelCeiling ? 1 : 0;
    }
    return static_cast<int>(light * 1000 / (static_cast<std::size_t>(kWidth) * kHeight));
  }

  // The page shows once the product name is drawn: white in the middle of a mostly dark window
  // (a light grey one is no page).
  bool page_shown() const {
    if (light_per_mille() > 500) return false;
    int rows = 0;
    for (int y = 0; y < kHeight; ++y) {
      int whites = 0;
      for (int x = 100; x < kWidth - 100; ++x) {
        const unsigned char* p = at(x, y);
        whites += p[0] > 215 && p[1] > 215 && p[2] > 215 ? 1 : 0;
      }
      rows += whites >= 3 ? 1 : 0;
    }
    return rows >= 10;
  }

  int lightest_corner() const {
    return std::max({luma_at(0, 0), luma_at(kWidth - 1, 0), luma_at(0, kHeight - 1), luma_at(kWidth - 1, kHeight - 1)});
  }

  // Kept beside the build for whoever wants to see what the test saw.
  void save(const std::string& png) const {
    const std::string ppm = png + ".ppm";
    {
      std::ofstream out(ppm, std::ios::binary);
      out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
      out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    (void)run_program({"/usr/bin/convert", ppm, png}, current_environment(), std::chrono::seconds(20));
    std::filesystem::remove(ppm);
  }
};

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

class FirstFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ready()) GTEST_SKIP() << "Xvfb could not be started";
    x_.reset(XOpenDisplay(display_.name().c_str()));
    ASSERT_TRUE(x_) << "cannot open " << display_.name();
    // Every window mapped on the screen from now on is reported, so the first frame cannot be missed.
    XSelectInput(x_.get(), DefaultRootWindow(x_.get()), SubstructureNotifyMask);
    XSync(x_.get(), False);
  }

  // The main window once it is mapped: its position on the screen.
  std::optional<Geometry> wait_for_map(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(x_.get()) > 0) {
        XEvent event;
        XNextEvent(x_.get(), &event);
        if (event.type != MapNotify) continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x_.get(), event.xmap.window, &attributes) == 0) continue;
        if (attributes.width != kWidth || attributes.height != kHeight) continue;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(x_.get(), event.xmap.window, DefaultRootWindow(x_.get()), 0, 0, &x, &y, &child);
        return Geometry{x, y, kWidth, kHeight};
      }
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  // What the screen shows where the window is.
  std::optional<Frame> capture(const Geometry& window, std::chrono::steady_clock::time_point mapped) {
    XImage* image =
        XGetImage(x_.get(), DefaultRootWindow(x_.get()), window.x, window.y, kWidth, kHeight, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Frame frame;
    frame.since_map = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mapped);
    frame.rgb.reserve(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        frame.rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
        frame.rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
        frame.rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
      }
    }
    XDestroyImage(image);
    return frame;
  }

  XvfbDisplay display_;
  Session session_{display_};
  std::unique_ptr<Display, DisplayCloser> x_;
};

TEST_F(FirstFrames, NothingLighterThanThePanelFromMapToPage) {
  auto environment = session_.environment();
  environment["KALMIRA_TEST_ERROR"] = "failed on purpose";
  const std::string log = session_.path("app.log");
  BackgroundProgram program({KALMIRA_ERROR_PAGE_APP}, environment, log);

  const auto window = wait_for_map(60s);
  ASSERT_TRUE(window) << "the window never mapped; log:\n" << read_text(log);
  const auto mapped = std::chrono::steady_clock::now();

  const std::string folder = std::string(KALMIRA_BINARY_DIR) + "/first-frames";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  int frames = 0;
  std::optional<Frame> page, lightest;
  int lightest_share = -1;
  while (std::chrono::steady_clock::now() - mapped < 60s) {
    auto frame = capture(*window, mapped);
    if (!frame) continue;
    if (frames < 3) frame->save(folder + "/frame-" + std::to_string(frames) + ".png");
    ++frames;
    if (frame->page_shown()) {
      page = std::move(frame);
      break;
    }
    if (const int share = frame->light_per_mille(); share > lightest_share) {
      lightest_share = share;
      lightest = std::move(frame);
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(page) << "the page never showed in " << frames << " frames; log:\n" << read_text(log);
  page->save(folder + "/page.png");
  if (lightest) lightest->save(folder + "/lightest-before-page.png");

  // Before the page: the window is the panel's colour, not the toolkit's or the web view's.
  EXPECT_LE(lightest_share, 5) << "a frame " << lightest->since_map.count() << " ms after the window mapped has "
                               << lightest_share << "/1000 of its pixels lighter than the panel (" << frames
                               << " frames until the page showed " << page->since_map.count() << " ms after map)";
  // With the page: the corners outside the rounded panel (a dark page's canvas colour, #1e1e1e, is
  // lighter than the panel too).
  EXPECT_LE(page->lightest_corner(), kPanelLuma);
}

}  // namespace
}  // namespace kalmira::testing
