// The set-up scripts as a fresh machine meets them: packages missing, as a
// user and as root, without removing anything from this machine. Each case
// runs a copy of the scripts in a folder of its own, with stubs first on
// PATH: dpkg-checkbuilddeps reporting unmet dependencies (until apt-get has
// run), apt-get recording its arguments, id answering the uid the case
// plays. A bare PATH (the stubs alone) is a machine without the tools.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

namespace fs = std::filesystem;

const fs::path kTree = fs::path(__FILE__).parent_path().parent_path();

struct Case {
  const char* name;
  const char* script;  // under scripts/
  bool bare_path;      // the stubs alone on PATH
  int uid;
  bool apt_fails;
  int code;
  std::vector<std::string> said;  // on standard error, or output for code 0
  std::string apt_log;  // how apt-get's log starts; "TREE" for the tree
};

const std::string kUnmet =
    "dpkg-checkbuilddeps: error: Unmet build dependencies: debhelper-compat "
    "(= 13) libfoo-dev [amd64] | libbar-dev cmake (>= 3.25)";

// clang-format off
const std::vector<Case> kCases = {
    {"package, user", "package.sh", false, 1000, false, 1,
     {"Missing packages for the build: debhelper-compat libfoo-dev cmake. Install them with:\n"
      "  sudo apt-get install debhelper-compat libfoo-dev cmake\n"},
     ""},
    // Installed, it goes on to the build (a stub that fails).
    {"package, root", "package.sh", false, 0, false, 1,
     {"stub build failed", "dpkg-buildpackage failed"},
     "update -qq\ninstall -y -qq dpkg-dev lintian\nbuild-dep -y -qq TREE\n"},
    {"package, root, apt-get fails", "package.sh", false, 0, true, 1,
     {"apt-get could not install: debhelper-compat libfoo-dev cmake\n"},
     "update -qq\n"},
    {"package, user, no dpkg-dev", "package.sh", true, 1000, false, 1,
     {"Missing packages for the build: lintian dpkg-dev.",
      "  sudo apt-get install lintian dpkg-dev\n",
      "  sudo apt-get build-dep TREE\n"},
     ""},
    {"package, root, apt-get installs nothing", "package.sh", true, 0, false, 1,
     {"Still missing after apt-get: lintian dpkg-dev\n"},
     "update -qq\ninstall -y -qq dpkg-dev lintian\nbuild-dep -y -qq TREE\n"},
    {"deps, user, no tools", "deps.sh", true, 1000, false, 1,
     {"Missing build packages. Install them with:\n"
      "  sudo apt-get install cmake g++ ninja-build",
      " mosquitto-clients clang"},
     ""},
    {"deps, root, no tools", "deps.sh", true, 0, false, 0,
     {"Installing: cmake g++ ninja-build"},
     "update -qq\ninstall -y -qq cmake g++ ninja-build"},
};
// clang-format on

std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;)
    text.replace(at, from.size(), to);
  return text;
}

void write_program(const TempDir& dir, const std::string& name,
                   const std::string& text) {
  fs::permissions(
      dir.write(name, "#!/bin/sh\n" + text),
      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(SetUpScripts, NameOrInstallWhatIsMissingAndNeverEndSilently) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The tree: the scripts, the package's files, the project's version.
    std::string tree = dir.file("tree");
    fs::create_directory(tree);
    fs::copy(kTree / "scripts", tree + "/scripts", fs::copy_options::recursive);
    fs::copy(kTree / "debian", tree + "/debian", fs::copy_options::recursive);
    dir.write("tree/CMakeLists.txt",
              "project(cp290suite VERSION 3.0 LANGUAGES CXX)\n");

    fs::create_directory(dir.file("stubs"));
    std::string marker = dir.file("installed"), log = dir.file("apt-get.log");
    write_program(dir, "stubs/id",
                  "if [ \"$1\" = -u ]; then echo " + std::to_string(c.uid) +
                      "; else exec /usr/bin/id \"$@\"; fi\n");
    write_program(dir, "stubs/apt-get",
                  "echo \"$*\" >>'" + log + "'\n" +
                      (c.apt_fails ? "exit 100\n" : ": >'" + marker + "'\n"));
    if (c.bare_path) {
      fs::create_symlink("/usr/bin/dirname", dir.file("stubs/dirname"));
    } else {
      write_program(dir, "stubs/dpkg-checkbuilddeps",
                    "[ -e '" + marker + "' ] && exit 0\necho '" + kUnmet +
                        "' >&2\nexit 1\n");
      write_program(dir, "stubs/lintian", "exit 0\n");
      write_program(dir, "stubs/dpkg-parsechangelog", "echo 3.0-1\n");
      write_program(dir, "stubs/dpkg-buildpackage",
                    "echo stub build failed\nexit 1\n");
    }
    std::vector<std::string> env = current_environment();
    std::string path = dir.file("stubs");
    if (!c.bare_path) path += ":" + std::string(getenv("PATH"));
    set_variable(env, "PATH=" + path);
    set_variable(env, "X10_JOBS=2");
    set_variable(env, "X10_PACKAGE_DIR=" + dir.file("package"));
    set_variable(env, "HOME=" + dir.path());
    set_variable(env, "TMPDIR=" + dir.path());

    Launch launch{"/bin/bash", {tree + "/scripts/" + c.script}, env};
    launch.writable_only = dir.path();  // the machine stays as it is
    Descriptor out = open_descriptor(dir.file("out"), O_WRONLY | O_CREAT),
               err = open_descriptor(dir.file("err"), O_WRONLY | O_CREAT);
    launch.out = out.get();
    launch.err = err.get();
    Process script;
    ASSERT_TRUE(script.start(launch)) << script.error();
    bool ended = !script.running(60000);
    int code = script.stop(SIGKILL);
    std::string said = read_file(dir.file(c.code == 0 ? "out" : "err"));
    std::string all = read_file(dir.file("out")) + read_file(dir.file("err"));
    EXPECT_TRUE(ended) << all;
    EXPECT_EQ(code, c.code) << all;
    EXPECT_FALSE(said.empty()) << "not a word";
    for (const std::string& text : c.said)
      EXPECT_TRUE(said.find(replaced(text, "TREE", tree)) != std::string::npos)
          << "no \"" << text << "\" in:\n"
          << all;
    std::string apt = read_file(log), asked = replaced(c.apt_log, "TREE", tree);
    EXPECT_TRUE(asked.empty() ? apt.empty() : apt.starts_with(asked))
        << "apt-get was asked:\n"
        << apt;
  }
}

}  // namespace
}  // namespace x10test
