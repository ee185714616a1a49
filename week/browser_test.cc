// The SVG chart in a real browser: headless Chromium renders the sample
// file's week to a screenshot, whose pixels show a known interval at its
// place and nothing in the hours around it, also narrowed to a phone's width;
// the page holds its hover title.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>

#include "tests/support/harness.h"
#include "week/svg_chart.h"

#ifdef X10_HAVE_PNG
#include <png.h>
#endif

namespace week {
namespace {

using x10test::TempDir;

std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    for (const char* name : {"chromium", "chromium-browser"}) {
      std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Runs chromium headless on url with the extra arguments, standard output
// into out_path, in a profile, home and temporary folder of its own under
// dir, with no host name resolved and no desktop bus or display to reach;
// at most 90 s.
int run_chromium(const std::string& chromium, const TempDir& dir,
                 std::vector<std::string> extra, const std::string& url,
                 const std::string& out_path) {
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--host-resolver-rules=MAP * ~NOTFOUND",
                                   "--user-data-dir=" + dir.file("profile")};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  std::vector<std::string> env = x10test::current_environment();
  x10test::set_variable(env, "HOME=" + dir.path());
  x10test::set_variable(env, "XDG_CONFIG_HOME=" + dir.file("config"));
  x10test::set_variable(env, "XDG_CACHE_HOME=" + dir.file("cache"));
  x10test::set_variable(env, "TMPDIR=" + dir.path());
  x10test::set_variable(env, "DBUS_SESSION_BUS_ADDRESS=disabled:");
  x10test::set_variable(env, "DBUS_SYSTEM_BUS_ADDRESS=disabled:");
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
    x10test::drop_variable(env, name);
  x10test::Descriptor out =
      x10test::open_descriptor(out_path, O_WRONLY | O_CREAT | O_TRUNC);
  x10test::Launch launch{chromium, args, env};
  launch.out = out.get();
  x10test::Process process;
  if (!process.start(launch)) return -1;
  pid_t group = process.pid();
  bool still = process.running(90000);
  // Its helpers share its process group: none outlives the test.
  ::kill(-group, SIGKILL);
  return still ? -1 : process.exit_code();
}

struct Rgba {
  int r, g, b;
};

#ifdef X10_HAVE_PNG
bool read_png(const std::string& path, int& width, int& height,
              std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return false;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return true;
}
#endif

TEST(Cp290weekBrowser, TheSampleWeekRenderedByChromium) {
  std::string chromium = find_chromium();
  if (chromium.empty()) {
    GTEST_SKIP()
        << "chromium is not installed (apt-get install chromium; scripts/deps.sh does "
           "it as root): the SVG chart was not checked in a browser";
  }
#ifndef X10_HAVE_PNG
  GTEST_SKIP()
      << "built without libpng (apt-get install libpng-dev): the screenshot cannot be read";
#else
  TempDir dir;
  std::string sample =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "samples" /
       "sample.evt")
          .string();
  x10test::RunResult chart = x10test::run_program(
      "cp290week", {"--date", "1996-03-05", "-o", dir.file("week.svg"), sample},
      {});
  ASSERT_EQ(chart.exit_code, 0) << chart.err;
  std::string svg = x10test::read_file(dir.file("week.svg"));
  std::size_t at = svg.find("height=\"");
  ASSERT_NE(at, std::string::npos);
  int height = std::atoi(svg.c_str() + at + 8);
  ASSERT_GT(height, svg_lane_top(1, 6));

  std::string url = "file://" + dir.file("week.svg");
  // A screenshot in a window width pixels wide and as high as the chart.
  auto screenshot = [&](int width, const std::string& png) {
    return run_chromium(chromium, dir,
                        {"--hide-scrollbars", "--force-device-scale-factor=1",
                         "--window-size=" + std::to_string(width) + "," +
                             std::to_string(height),
                         "--screenshot=" + dir.file(png)},
                        url, dir.file("screenshot.out"));
  };
  ASSERT_EQ(screenshot(kSvgWidth, "week.png"), 0);
  int width = 0, shot_height = 0;
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(read_png(dir.file("week.png"), width, shot_height, pixels));
  ASSERT_EQ(width, kSvgWidth);
  ASSERT_EQ(shot_height, height);
  // The colour at a minute of a day's lane, in a screenshot of the chart
  // drawn shot_width pixels wide.
  auto pixel_in = [](const std::vector<uint8_t>& shot, int shot_width,
                     int minute, int row, int day) {
    double scale = static_cast<double>(shot_width) / kSvgWidth;
    int x = static_cast<int>(svg_x(minute) * scale);
    int y =
        static_cast<int>((svg_lane_top(row, day) + kLaneHeight / 2) * scale);
    const uint8_t* p =
        &shot[(static_cast<std::size_t>(y) * shot_width + x) * 4];
    return Rgba{p[0], p[1], p[2]};
  };
  auto pixel = [&](int minute, int row, int day) {
    return pixel_in(pixels, width, minute, row, day);
  };
  auto lit = [](Rgba c) {
    return c.r > 200 && c.g > 120 && c.g < 175 && c.b < 60;
  };  // the amber
  auto empty_lane = [](Rgba c) { return c.r > 225 && c.g > 225 && c.b > 225; };
  // J4 (the first row) on Tuesday: on at 06:00, off at 07:15.
  for (int minute : {6 * 60 + 10, 6 * 60 + 40, 7 * 60 + 5}) {
    Rgba c = pixel(minute, 0, 0);
    EXPECT_TRUE(lit(c)) << minute << ": " << c.r << "," << c.g << "," << c.b;
  }
  for (int minute : {5 * 60 + 30, 7 * 60 + 30, 8 * 60 + 30, 12 * 60 + 30}) {
    Rgba c = pixel(minute, 0, 0);
    EXPECT_TRUE(empty_lane(c))
        << minute << ": " << c.r << "," << c.g << "," << c.b;
  }
  // The porch lamp (L3) burns past midnight into Wednesday's small hours.
  EXPECT_TRUE(lit(pixel(3 * 60, 1, 1)));
  EXPECT_TRUE(empty_lane(pixel(12 * 60 + 30, 1, 1)));

  // In a phone's width the whole day shows, narrowed: the lamp at 23:00 too.
  constexpr int kPhone = 390;
  ASSERT_EQ(screenshot(kPhone, "phone.png"), 0);
  std::vector<uint8_t> phone;
  ASSERT_TRUE(read_png(dir.file("phone.png"), width, shot_height, phone));
  ASSERT_EQ(width, kPhone);
  EXPECT_TRUE(lit(pixel_in(phone, kPhone, 23 * 60, 1, 1)));
  EXPECT_TRUE(lit(pixel_in(phone, kPhone, 6 * 60 + 40, 0, 0)));
  EXPECT_TRUE(empty_lane(pixel_in(phone, kPhone, 12 * 60 + 30, 1, 1)));

  ASSERT_EQ(
      run_chromium(chromium, dir, {"--dump-dom"}, url, dir.file("dom.out")), 0);
  std::string dom = x10test::read_file(dir.file("dom.out"));
  EXPECT_NE(
      dom.find(
          "<title>J4: on Tue 06:00 (slot 2) to off Tue 07:15 (slot 3)</title>"),
      std::string::npos)
      << dom.substr(0, 2000);
#endif
}

}  // namespace
}  // namespace week
