#include "daemon/daemon_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace cp290d {
namespace {

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every line goes to the log file, stamped; a notice is said on standard
// error too, in its own words.
TEST(DaemonLog, NoticesAlsoOnStandardError) {
  x10test::TempDir dir;
  const std::string err_path = dir.file("err");
  std::FILE* err = std::fopen(err_path.c_str(), "w");
  ASSERT_NE(err, nullptr);
  std::fflush(stderr);
  int saved = dup(2);
  dup2(fileno(err), 2);
  {
    DaemonLog log;
    ASSERT_TRUE(log.open(dir.file("log")));
    log.write("port a: opened");
    log.write(Severity::kNotice, "device /dev/x: in use by pid 7 (korvand)",
              "/dev/x: in use by pid 7 (korvand)");
    log.write(Severity::kNotice, "device /dev/x: settings not kept");
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(err);
  EXPECT_EQ(read(err_path),
            "cp290d: /dev/x: in use by pid 7 (korvand)\n"
            "cp290d: device /dev/x: settings not kept\n");
  std::istringstream lines(read(dir.file("log")));
  const char* wanted[] = {"port a: opened",
                          "device /dev/x: in use by pid 7 (korvand)",
                          "device /dev/x: settings not kept"};
  for (const char* w : wanted) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // "2027-01-04 15:30:00 " before the line.
    ASSERT_EQ(line.size(), 20 + std::string(w).size()) << line;
    EXPECT_EQ(line.substr(20), w);
    EXPECT_EQ(line[4], '-');
  }
}

}  // namespace
}  // namespace cp290d
