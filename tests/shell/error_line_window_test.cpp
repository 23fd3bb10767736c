// The program's own page in the real WebKitGTK window under Xvfb, failed with messages of one,
// four and seven lines and with one 300-character word: read from screenshots, the name, the red
// bar and the error text keep apart, the text stays inside the window and its first line shows whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "window_harness.hpp"

namespace kalmira::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 512;
constexpr int kHeight = 300;

// The window's pixels, read from a screenshot of the screen.
struct Picture {
  std::vector<unsigned char> rgb;  // kWidth * kHeight * 3
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3]; }
  // The error colour #f87171, clearly.
  bool red(int x, int y) const {
    const unsigned char* p = at(x, y);
    return p[0] > 191 && p[1] < 153 && p[2] < 153;
  }
  // The product name is drawn in white.
  bool white(int x, int y) const {
    const unsigned char* p = at(x, y);
    return p[0] > 215 && p[1] > 215 && p[2] > 215;
  }
};

std::optional<Picture> take_picture(const XvfbDisplay& display, const Geometry& window, const std::string& png) {
  (void)run_x_tool(display, {"import", "-window", "root", "-crop",
                             std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+" + std::to_string(window.x) +
                                 "+" + std::to_string(window.y),
                             "+repage", png});
  const std::string ppm = png + ".ppm";
  (void)run_x_tool(display, {"convert", png, "-depth", "8", "ppm:" + ppm});
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  if (magic != "P6" || width != kWidth || height != kHeight || maximum != 255) return std::nullopt;
  Picture picture;
  picture.rgb.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
  if (!in) return std::nullopt;
  std::filesystem::remove(ppm);
  return picture;
}

struct Band {
  int top = -1, bottom = -1;  // rows, inclusive; top -1 when there is none
  bool found() const { return top >= 0; }
  int height() const { return bottom - top + 1; }
  bool operator==(const Band&) const = default;
};

// What a screenshot of the failed page shows, row by row.
struct Layout {
  Band name;                  // rows with white in the middle of the window
  Band bar;                   // rows crossed by the red bar fill
  std::vector<Band> text;     // runs of rows with red text below the bar: the error's lines
  int red_above_bar = 0;      // red pixels above the bar (the error text where it must not be)
  int red_near_sides = 0;     // red pixels in the outer 6 columns (text running off a side)
  int red_under_buttons = 0;  // red pixels in the title-bar buttons' corner

  bool operator==(const Layout&) const = default;
};

Layout read_layout(const Picture& picture) {
  Layout layout;
  auto extend = [](Band& band, int row) {
    if (!band.found()) band.top = row;
    band.bottom = row;
  };
  std::vector<bool> red_row(kHeight, false);
  for (int y = 0; y < kHeight; ++y) {
    int whites = 0, run = 0, longest = 0, reds = 0;
    for (int x = 0; x < kWidth; ++x) {
      const bool red = picture.red(x, y);
      run = red ? run + 1 : 0;
      longest = std::max(longest, run);
      if (red) {
        ++reds;
        if (x < 6 || x >= kWidth - 6) ++layout.red_near_sides;
        if (x >= 420 && y < 44) ++layout.red_under_buttons;
      }
      if (x >= 100 && x < 412 && picture.white(x, y)) ++whites;
    }
    if (whites >= 3) extend(layout.name, y);
    if (longest >= 100) extend(layout.bar, y);
    red_row[y] = reds > 0;
  }
  if (!layout.bar.found()) return layout;
  for (int y = 0; y < layout.bar.top; ++y) {
    for (int x = 0; x < kWidth; ++x) layout.red_above_bar += picture.red(x, y) ? 1 : 0;
  }
  // Below the fill the bar still has its border, then the error text's lines.
  for (int y = layout.bar.bottom + 3; y < kHeight; ++y) {
    if (!red_row[y]) continue;
    // A row or two where thin strokes fall below the threshold does not end a line.
    if (layout.text.empty() || layout.text.back().bottom < y - 3) layout.text.push_back(Band{y, y});
    layout.text.back().bottom = y;
  }
  return layout;
}

std::string describe(const Layout& layout) {
  std::string text = "name " + std::to_string(layout.name.top) + ".." + std::to_string(layout.name.bottom) + ", bar " +
                     std::to_string(layout.bar.top) + ".." + std::to_string(layout.bar.bottom) + ", text lines";
  for (const Band& line : layout.text) text += " " + std::to_string(line.top) + ".." + std::to_string(line.bottom);
  return text + ", red above the bar " + std::to_string(layout.red_above_bar) + ", near the sides " +
         std::to_string(layout.red_near_sides) + ", under the buttons " + std::to_string(layout.red_under_buttons);
}

struct Message {
  const char* name;
  std::string text;
};

std::vector<Message> messages() {
  const std::string store = "/home/marguerite-delacroix-fontaine/Library/Application Support/KalmiraStore";
  return {
      {"one-line", "Failed to download the runtime package: HTTP status 404"},
      {"four-lines", "the downloaded package " + store +
                         "/bellsoft-jre25.0.1+9-linux-amd64-full.tar.gz does not match its published checksum: "
                         "expected SHA-1 2fd4e1c67a2d28fced849ee1bb76e7391b93eb12, got "
                         "de9f2c7fd25e1b3afad3e85a0bd17d9b100db4b3"},
      {"seven-lines", "Failed to unpack " + store + "/bellsoft-jre25.0.1+9-linux-amd64-full.tar.gz into " + store +
                          "/JRE-25: cannot create " + store +
                          "/JRE-25/jre-25.0.1-full/legal/java.desktop/colorimaging.md: No space left on device "
                          "(os error 28); the runtime folder stays without its completion marker and the next "
                          "start will unpack the package again"},
      {"long-word", std::string(300, 'W')},
  };
}

class ErrorLineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ready()) GTEST_SKIP() << "Xvfb could not be started";
  }

  // Starts the page with the message, waits until two screenshots in a row agree (the bar's
  // animation is over) and returns what they show.
  std::optional<Layout> show(const Message& message, Geometry& window) {
    auto environment = session_.environment();
    environment["KALMIRA_TEST_ERROR"] = message.text;
    const std::string log = session_.path(std::string(message.name) + ".log");
    BackgroundProgram program({KALMIRA_ERROR_PAGE_APP}, environment, log);
    std::string id;
    for (int i = 0; i < 300 && id.empty(); ++i) {
      id = find_main_window(display_);
      if (id.empty()) std::this_thread::sleep_for(100ms);
    }
    if (id.empty()) {
      ADD_FAILURE() << "no window; log:\n" << read_text(log);
      return std::nullopt;
    }
    const auto geometry = window_geometry(display_, id);
    if (!geometry) return std::nullopt;
    window = *geometry;
    const std::string png = std::string(KALMIRA_BINARY_DIR) + "/error-line-" + message.name + ".png";
    std::optional<Layout> previous;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(250ms);
      const auto picture = take_picture(display_, window, png);
      if (!picture) continue;
      const Layout layout = read_layout(*picture);
      if (layout.bar.found() && !layout.text.empty() && previous && *previous == layout) {
        // The window may not have grown meanwhile.
        window = window_geometry(display_, id).value_or(Geometry{});
        return layout;
      }
      previous = layout;
    }
    ADD_FAILURE() << "the page never settled on a red bar with text under it: "
                  << (previous ? describe(*previous) : "no picture") << "\nlog:\n"
                  << read_text(log);
    return std::nullopt;
  }

  XvfbDisplay display_;
  Session session_{display_};
};

TEST_F(ErrorLineWindow, NameBarAndTextKeepApartAndTheFirstLineShowsWhole) {
  std::optional<Band> reference;  // the one-line message's line, relative to the bar
  for (const Message& message : messages()) {
    SCOPED_TRACE(message.name);
    Geometry window;
    const auto layout = show(message, window);
    if (!layout) continue;
    const std::string seen = describe(*layout);

    EXPECT_EQ(window.width, kWidth) << seen;
    EXPECT_EQ(window.height, kHeight) << seen;
    // The name, whole, above the bar.
    ASSERT_TRUE(layout->name.found()) << seen;
    EXPECT_GE(layout->name.height(), 20) << seen;
    EXPECT_GT(layout->name.top, 0) << seen;
    EXPECT_LT(layout->name.bottom + 4, layout->bar.top) << seen;
    // The bar keeps its height.
    EXPECT_GE(layout->bar.height(), 70) << seen;
    // The text only under the bar, inside the window, away from the sides and the buttons.
    EXPECT_EQ(layout->red_above_bar, 0) << seen;
    EXPECT_EQ(layout->red_near_sides, 0) << seen;
    EXPECT_EQ(layout->red_under_buttons, 0) << seen;
    EXPECT_LT(layout->text.back().bottom, kHeight - 4) << seen;
    // The first line: a whole line of 12 px text, as far under the bar as a message of one line.
    const Band first{layout->text.front().top - layout->bar.bottom, layout->text.front().bottom - layout->bar.bottom};
    EXPECT_GE(first.height(), 8) << seen;
    EXPECT_LT(layout->text.front().bottom, kHeight - 6) << seen;
    if (!reference) {
      reference = first;
    } else {
      EXPECT_NEAR(first.top, reference->top, 2) << seen;
    }
  }
}

}  // namespace
}  // namespace kalmira::testing
