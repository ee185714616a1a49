// The README's fenced blocks, run, so that the README cannot drift from the
// programs. On the line just before each opening ``` stands one of these
// markers (an HTML comment: the rendered page does not show it); a block
// without one fails the test, so a new block is either run or consciously
// left out:
//
//   <!-- test: run -->           a shell block, run by bash -e as written
//   <!-- test: run on-box -->    the same, with cp290sim already on X10COM1
//   <!-- test: cp290d.conf -->   a cp290d configuration file: cp290d starts
//                                with it, copied as it is, on cp290sim and a
//                                loopback broker, and each unit reaches Home
//                                Assistant with its name and kind as written
//   <!-- test: skip, REASON -->  not run here: a real box, systemd, apt,
//                                root, an output or a crontab line
//
// A shell block runs in a fresh folder that holds build/bin (the programs
// under test) and the tree's samples/, contrib/ and man/, so the README's
// paths work as written; TMPDIR and HOME are inside it (mktemp -d stays
// there), X10_FAKE_TIME is set, X10COM is not, and X10COM1 and X10COM2 name
// files that are not there (but for on-box, where X10COM1 is cp290sim's).
// It must end with status 0 within 30 seconds, show what it is for
// (kPurposes) and leave nothing behind, in its folder or in TMPDIR;
// whatever it leaves running is killed with its process group. Keep blocks
// quick: cp290sim answers at once unless told to --pace.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cp290d_process.h"
#include "tests/support/harness.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

namespace fs = std::filesystem;

const fs::path kTree = fs::path(__FILE__).parent_path().parent_path();

struct Block {
  int line;            // of the opening fence, from 1
  std::string marker;  // what the comment before it says; "" for none
  std::string text;
};

// The fenced blocks of a markdown text with their markers.
std::vector<Block> fenced_blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  std::string line, previous;
  const std::string open = "<!-- test: ", close = " -->";
  Block* block = nullptr;
  for (int number = 1; std::getline(in, line); ++number, previous = line) {
    if (block) {
      if (line.starts_with("```"))
        block = nullptr;
      else
        block->text += line + "\n";
      continue;
    }
    if (!line.starts_with("```")) continue;
    std::string marker;
    if (previous.starts_with(open) && previous.ends_with(close))
      marker = previous.substr(open.size(),
                               previous.size() - open.size() - close.size());
    blocks.push_back({number, marker, ""});
    block = &blocks.back();
  }
  return blocks;
}

std::vector<Block> readme_blocks() {
  return fenced_blocks(read_file(kTree / "README.md"));
}

std::vector<Block> blocks_marked(const std::string& marker) {
  std::vector<Block> marked;
  for (const Block& block : readme_blocks())
    if (block.marker == marker) marked.push_back(block);
  return marked;
}

std::string where(const Block& block) {
  return "README.md:" + std::to_string(block.line);
}

TEST(Readme, EveryBlockIsRunOrSkippedWithAReason) {
  std::vector<Block> blocks = readme_blocks();
  ASSERT_FALSE(blocks.empty());
  for (const Block& block : blocks) {
    bool known =
        block.marker == "run" || block.marker == "run on-box" ||
        block.marker == "cp290d.conf" ||
        (block.marker.starts_with("skip, ") && block.marker.size() > 6);
    EXPECT_TRUE(known)
        << where(block) << ": no \"<!-- test: ... -->\" line before the block"
        << " (run, run on-box, cp290d.conf or skip, REASON); it has \""
        << block.marker << "\"";
  }
  // The rule itself: only the line right before the fence counts.
  std::vector<Block> sample = fenced_blocks(
      "<!-- test: run -->\n```sh\necho a\n```\n<!-- test: run -->\n\n```\nb\n```\n");
  ASSERT_EQ(sample.size(), 2u);
  EXPECT_EQ(sample[0].marker, "run");
  EXPECT_EQ(sample[0].text, "echo a\n");
  EXPECT_EQ(sample[1].line, 7);
  EXPECT_EQ(sample[1].marker, "");
}

// What a shell block is for: a block whose text holds `runs` shows each of
// `shows` in its output. Each block that runs has one at least.
struct Purpose {
  const char* runs;
  std::vector<std::string> shows;
};
// clang-format off
const Purpose kPurposes[] = {
    // telmiras's line ended, then brestol's file with telmiras's event.
    {"build/bin/telmiras", {"Event 11 sent.\n", "House C", "21:30"}},
    {"build/bin/cp290week --box", {"box.svg\nweek.svg\n", "Mon"}},
    // virsak's report line, whole.
    {"build/bin/virsak", {"House A, Unit(1), On"}},
};
// clang-format on

// Ends every process the block left in its group.
void end_group(pid_t group) {
  if (group <= 0) return;
  ::kill(-group, SIGTERM);
  for (int i = 0; i < 50 && ::kill(-group, 0) == 0; ++i) ::usleep(20000);
  ::kill(-group, SIGKILL);
}

TEST(Readme, ShellBlocksRunAsWritten) {
  int ran = 0;
  for (const Block& block : readme_blocks()) {
    if (block.marker != "run" && block.marker != "run on-box") continue;
    SCOPED_TRACE(where(block));
    ++ran;
    TempDir dir;
    fs::create_directories(dir.file("build"));
    if (emulator().empty()) {
      fs::create_directory_symlink(bin_dir(), dir.file("build/bin"));
    } else {
      // A shell cannot start the build's programs under an emulator: a
      // script for each starts it through the emulator.
      fs::create_directory(dir.file("build/bin"));
      for (const fs::directory_entry& program :
           fs::directory_iterator(bin_dir())) {
        std::string script = dir.write(
            "build/bin/" + program.path().filename().string(),
            "#!/bin/sh\nexec " + shell_command(program.path()) + " \"$@\"\n");
        fs::permissions(script, fs::perms::owner_all);
      }
    }
    for (const char* folder : {"samples", "contrib", "man"})
      fs::create_directory_symlink(kTree / folder, dir.file(folder));
    fs::create_directory(dir.file("tmp"));
    fs::create_directory(dir.file("home"));
    dir.write("block.sh", block.text);

    std::unique_ptr<Simulator> box;
    RunOptions options;
    options.env = {"TMPDIR=" + dir.file("tmp"), "HOME=" + dir.file("home")};
    if (block.marker == "run on-box") {
      box = std::make_unique<Simulator>();
      ASSERT_TRUE(box->ok()) << box->error();
      options.device = box->device();
    }
    Launch launch{"/bin/bash",
                  {"-c", "cd \"$0\" && exec bash -e block.sh", dir.path()},
                  suite_environment(options)};
    launch.writable_only = dir.path();
    std::string output_path = dir.file("output");
    Descriptor output =
        open_descriptor(output_path, O_WRONLY | O_CREAT | O_TRUNC);
    launch.out = launch.err = output.get();
    Process shell;
    ASSERT_TRUE(shell.start(launch)) << shell.error();
    pid_t group = shell.pid();
    bool ended = !shell.running(30000);
    int code = shell.stop(SIGKILL);
    end_group(group);
    EXPECT_TRUE(ended) << "still running after 30 s\n"
                       << read_file(output_path);
    std::string shown_text = read_file(output_path);
    EXPECT_EQ(code, 0) << block.text << "--- its output:\n" << shown_text;
    int purposes = 0;
    for (const Purpose& purpose : kPurposes) {
      if (block.text.find(purpose.runs) == std::string::npos) continue;
      ++purposes;
      for (const std::string& shown : purpose.shows)
        EXPECT_NE(shown_text.find(shown), std::string::npos)
            << "no \"" << shown << "\" in its output:\n" << shown_text;
    }
    EXPECT_GE(purposes, 1) << "no purpose in kPurposes for:\n" << block.text;
    // Nothing left behind: the folder holds what the test put there.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"block.sh", "build", "contrib", "home",
                                        "man", "output", "samples", "tmp"}));
    EXPECT_TRUE(fs::is_empty(dir.file("tmp"))) << "left in TMPDIR";
    EXPECT_TRUE(fs::is_empty(dir.file("home"))) << "left in HOME";
  }
  EXPECT_GE(ran, 1);
}

// The unit lines of a configuration as the file's format gives them: KEY =
// NAME[, KIND], a '#' after a blank starting a comment.
struct UnitLine {
  std::string key, name, platform;
};

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t"),
         end = text.find_last_not_of(" \t");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

std::vector<UnitLine> unit_lines(const std::string& config) {
  std::vector<UnitLine> units;
  std::istringstream in(config);
  for (std::string line; std::getline(in, line);) {
    for (const char* comment : {" #", "\t#"})
      if (size_t at = line.find(comment); at != std::string::npos)
        line.erase(at);
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, equals));
    char letter = key.empty()
                      ? 0
                      : char(std::tolower(static_cast<unsigned char>(key[0])));
    if (letter < 'a' || letter > 'p' || key.size() < 2 ||
        !std::isdigit(static_cast<unsigned char>(key[1])))
      continue;
    std::string value = trimmed(line.substr(equals + 1)), kind;
    if (size_t comma = value.rfind(','); comma != std::string::npos) {
      kind = trimmed(value.substr(comma + 1));
      value = trimmed(value.substr(0, comma));
    }
    units.push_back({std::string(1, letter).append(key, 1), value,
                     kind == "switch" ? "switch" : "light"});
  }
  return units;
}

TEST(Readme, Cp290dConfigurationStartsTheBridgeWithItsNames) {
  std::vector<Block> configs = blocks_marked("cp290d.conf");
  ASSERT_FALSE(configs.empty());
  for (const Block& block : configs) {
    SCOPED_TRACE(where(block));
    std::vector<UnitLine> units = unit_lines(block.text);
    ASSERT_FALSE(units.empty()) << block.text;
    TempDir dir;
    std::string config = dir.write("cp290d.conf", block.text);
    ::chmod(config.c_str(), 0600);  // it may hold the broker's password
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber watch(broker);
    Simulator box;
    ASSERT_TRUE(box.ok()) << box.error();
    Cp290dProcess daemon({"--device", box.device(), "--mqtt", broker.address(),
                          "--config", config});
    ASSERT_TRUE(daemon.wait_for_log("mqtt: connected"))
        << daemon.log() << daemon.err();
    const std::string topic = "homeassistant/device/cp290/config ";
    ASSERT_TRUE(watch.wait_for(topic)) << watch.text() << daemon.log();
    std::string text = watch.text();
    size_t at = text.find(topic);
    std::string payload = text.substr(at, text.find('\n', at) - at);
    for (const UnitLine& unit : units) {
      std::string part = "\"" + unit.key + "\":{\"platform\":\"" +
                         unit.platform + "\",\"name\":\"" + unit.name + "\"";
      EXPECT_NE(payload.find(part), std::string::npos) << part << "\n"
                                                       << payload;
    }
  }
}

}  // namespace
}  // namespace x10test
