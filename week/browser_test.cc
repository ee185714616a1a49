// The SVG chart in a real browser: headless Chromium renders the sample
// file's week to a screenshot, whose pixels show a known interval at its
// place and nothing in the hours around it, also narrowed to a phone's width;
// the page holds its hover title. And cp290d's picture of the box's week
// in a page, as Home Assistant's dashboard shows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>

#include "tests/support/cp290d_process.h"
#include "tests/support/harness.h"
#include "tests/support/mqtt_broker.h"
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

// The colour at a minute of a day's lane in a screenshot of a chart drawn
// width pixels wide (RGBA rows).
Rgba lane_pixel(const std::vector<uint8_t>& shot, int width, int minute,
                int row, int day) {
  double scale = static_cast<double>(width) / kSvgWidth;
  int x = static_cast<int>(svg_x(minute) * scale);
  int y = static_cast<int>((svg_lane_top(row, day) + kLaneHeight / 2) * scale);
  const uint8_t* p = &shot[(static_cast<std::size_t>(y) * width + x) * 4];
  return Rgba{p[0], p[1], p[2]};
}
bool lit(Rgba c) { return c.r > 200 && c.g > 120 && c.g < 175 && c.b < 60; }
bool empty_lane(Rgba c) { return c.r > 225 && c.g > 225 && c.b > 225; }

// The chart's height, as its SVG gives it; 0 when it does not.
int svg_height_of(const std::string& svg) {
  std::size_t at = svg.find("height=\"");
  return at == std::string::npos ? 0 : std::atoi(svg.c_str() + at + 8);
}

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
  int height = svg_height_of(x10test::read_file(dir.file("week.svg")));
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
  auto pixel = [&](int minute, int row, int day) {
    return lane_pixel(pixels, width, minute, row, day);
  };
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
  EXPECT_TRUE(lit(lane_pixel(phone, kPhone, 23 * 60, 1, 1)));
  EXPECT_TRUE(lit(lane_pixel(phone, kPhone, 6 * 60 + 40, 0, 0)));
  EXPECT_TRUE(empty_lane(lane_pixel(phone, kPhone, 12 * 60 + 30, 1, 1)));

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

// cp290d's picture of the box's week as Home Assistant's dashboard shows an
// image entity: its bytes, as the broker holds them, in an <img> of a page.
TEST(Cp290dBrowser, TheBoxsWeekInAnImageAsTheDashboardShowsIt) {
  std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
#ifndef X10_HAVE_PNG
  GTEST_SKIP() << "built without libpng: the screenshot cannot be read";
#else
  TempDir dir;
  x10test::Broker broker;
  ASSERT_TRUE(broker.start());
  x10test::Subscriber watch(broker, true);
  // J4 on 06:00 to 07:15, L3 on 22:00 to 03:00, every day.
  x10test::Simulator sim(
      {}, dir.write("box.state", "base A\n"
                                 "slot 2 08 7F 06 00 10 00 F0 02\n"
                                 "slot 3 08 7F 07 0F 10 00 F0 03\n"
                                 "slot 4 08 7F 16 00 20 00 B0 02\n"
                                 "slot 5 08 7F 03 00 20 00 B0 03\n"));
  ASSERT_TRUE(sim.ok()) << sim.error();
  x10test::Cp290dProcess daemon(
      {"--device", sim.device(), "--mqtt", broker.address(), "--config",
       dir.write("cp290d.conf", "J4 = Water heater, switch\nL3 = Porch lamp\n")});
  std::string svg = watch.payload_with("cp290/week", "<svg", 10000);
  ASSERT_NE(svg, "") << daemon.log();
  int height = svg_height_of(svg);
  ASSERT_GT(height, svg_lane_top(1, 6));
  dir.write("week.svg", svg);
  std::string page = dir.write(
      "dashboard.html",
      "<!DOCTYPE html><html><body style=\"margin:0\">"
      "<img src=\"week.svg\" alt=\"Week\" style=\"display:block\">"
      "</body></html>");
  ASSERT_EQ(run_chromium(chromium, dir,
                         {"--hide-scrollbars", "--force-device-scale-factor=1",
                          "--window-size=" + std::to_string(kSvgWidth) + "," +
                              std::to_string(height),
                          "--screenshot=" + dir.file("week.png")},
                         "file://" + page, dir.file("screenshot.out")),
            0);
  int width = 0, shot_height = 0;
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(read_png(dir.file("week.png"), width, shot_height, pixels));
  ASSERT_EQ(width, kSvgWidth);
  auto pixel = [&](int minute, int row, int day) {
    return lane_pixel(pixels, width, minute, row, day);
  };
  // Today is Tuesday (X10_FAKE_TIME): J4 in the first row, L3 the second.
  EXPECT_TRUE(lit(pixel(6 * 60 + 40, 0, 0)));
  EXPECT_TRUE(empty_lane(pixel(12 * 60 + 30, 0, 0)));
  EXPECT_TRUE(lit(pixel(23 * 60, 1, 0)));
  EXPECT_TRUE(lit(pixel(2 * 60, 1, 1)));  // past midnight into Wednesday
  EXPECT_TRUE(empty_lane(pixel(12 * 60 + 30, 1, 1)));
#endif
}

}  // namespace
}  // namespace week
