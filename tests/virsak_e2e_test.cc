// VIRSAK against the stand-in CP290 on a pty: the report lines of a timer
// event that fires and of a direct command, running on with its input at its
// end until a signal ends it,
// the terminal it leaves as it found it, and a key that ends it.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/background_program.h"
#include "tests/support/harness.h"
#include "tests/support/host_clock.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tty_program.h"

namespace x10test {
namespace {

const std::string kStart =
    "VIRSAK v1.0.  Press any key to exit.  Enter VIRSAK ? for help.\n";
const std::string kIntro =
    "CP290 timer events will be displayed as they occur.\n\n";

RunOptions at(const Simulator& sim) {
  RunOptions options;
  options.device = sim.device();
  options.fake_time = "1991-12-21 10:45:00";  // a Saturday
  return options;
}

termios settings_of(const std::string& path) {
  termios tio{};
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  tcgetattr(fd, &tio);
  close(fd);
  return tio;
}

// As a user's shell leaves a terminal; the settings it then holds.
termios make_cooked(const std::string& path) {
  termios tio = settings_of(path);
  set_cooked(tio);
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  tcsetattr(fd, TCSANOW, &tio);
  close(fd);
  return settings_of(path);
}

// Once VIRSAK has looked for a key, the terminal is set for single keys.
bool in_key_mode(const std::string& path) {
  return !(settings_of(path).c_lflag & ICANON);
}

bool wait_for_key_mode(const std::string& path) {
  for (int i = 0; i < 300 && !in_key_mode(path); ++i) usleep(10000);
  return in_key_mode(path);
}

TEST(VirsakE2e, ShowsAFiredTimerEventAndRunsOnUntilSigterm) {
  TempDir dir;
  // Slot 3: normal, every day, 07:46, house J unit 4 on.
  std::string state =
      dir.write("box.state", "base A\nslot 3 08 7F 07 2E 10 00 F0 02\n");
  Simulator sim({"--start", "Tue 07:45:40", "--speed", "10"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();
  PtyPair terminal;  // its controlling terminal, which it must leave alone
  ASSERT_TRUE(terminal.ok()) << terminal.error();
  termios before = make_cooked(terminal.slave_path());
  BackgroundProgram virsak("virsak", {"-q"}, at(sim), terminal.slave_path(),
                           true);
  ASSERT_TRUE(virsak.started());
  ASSERT_TRUE(virsak.wait_for_output("\x11\n", 15000))
      << virsak.out() << sim.log();
  EXPECT_EQ(virsak.out(),
            kStart + "Sat Dec 21 10:45 \x10  House J, Unit(4), On   \x11\n");
  EXPECT_NE(sim.log().find("report sent: house J units 4 on"),
            std::string::npos)
      << sim.log();
  // Its standard input is at its end: no key can come, so it goes on.
  EXPECT_TRUE(virsak.running(1500));
  EXPECT_EQ(virsak.stop(SIGTERM), 0);
  EXPECT_EQ(virsak.out(),
            kStart + "Sat Dec 21 10:45 \x10  House J, Unit(4), On   \x11\n");
  std::string difference;
  EXPECT_TRUE(same_terminal_settings(before, settings_of(terminal.slave_path()),
                                     difference))
      << difference;
  EXPECT_EQ(terminal.read_until_quiet(100, 500), "");  // not even a bell
}

TEST(VirsakE2e, ShowsADirectCommandCarriedOut) {
  // PASKET -w leaves at the acknowledgement; the report comes three seconds
  // later, when VIRSAK has the line.
  Simulator sim({"--start", "Tue 07:45", "--report-delay", "3000"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunResult pasket = run_program("pasket", {"-w", "c", "off"}, at(sim));
  ASSERT_EQ(pasket.out, "Command Successful.\n");
  BackgroundProgram virsak("virsak", {"-q"}, at(sim));
  ASSERT_TRUE(virsak.wait_for_output("\x11\n", 15000))
      << virsak.out() << sim.log();
  EXPECT_EQ(virsak.stop(SIGTERM), 0);
  EXPECT_EQ(virsak.out(),
            kStart + "Sat Dec 21 10:45 \x10  House C, AllUnits, Off  \x11\n");
  EXPECT_NE(sim.log().find("report sent: house C units all off"),
            std::string::npos)
      << sim.log();
}

TEST(VirsakE2e, SigtermAndSighupLeaveTheTerminalAsItWas) {
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (int signal_number : {SIGTERM, SIGHUP}) {
    PtyPair terminal;
    ASSERT_TRUE(terminal.ok()) << terminal.error();
    termios before = make_cooked(terminal.slave_path());
    BackgroundProgram virsak("virsak", {}, at(sim), terminal.slave_path());
    ASSERT_TRUE(virsak.wait_for_output(kStart + kIntro, 5000)) << virsak.out();
    ASSERT_TRUE(wait_for_key_mode(terminal.slave_path()));
    EXPECT_EQ(virsak.stop(signal_number), 0) << signal_number;
    std::string difference;
    EXPECT_TRUE(same_terminal_settings(
        before, settings_of(terminal.slave_path()), difference))
        << signal_number << ": " << difference;
    // The pulse, each character in the first column.
    EXPECT_EQ(virsak.out().substr(kStart.size() + kIntro.size(), 2), "\x03\r");
  }
}

TEST(VirsakE2e, AKeyOnTheTerminalEndsIt) {
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  TtyRun run = run_on_tty("virsak", {"-q"}, sim.device(), "1991-12-21 10:45:00",
                          10000, [](PtyPair& terminal, int) {
                            return in_key_mode(terminal.slave_path()) &&
                                   terminal.write("x");
                          });
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kStart);
  std::string difference;
  EXPECT_TRUE(same_terminal_settings(run.before, run.after, difference))
      << difference;
}

TEST(VirsakE2e, EndsWithThreeWhenTheBoxGoesAway) {
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  PtyPair terminal;
  ASSERT_TRUE(terminal.ok()) << terminal.error();
  termios before = make_cooked(terminal.slave_path());
  BackgroundProgram virsak("virsak", {"-q"}, at(sim), terminal.slave_path(),
                           true);
  ASSERT_TRUE(virsak.wait_for_output(kStart, 5000)) << virsak.out();
  sim.stop();  // the pty's far side closes, as a pulled adapter would
  EXPECT_FALSE(virsak.running(5000));
  EXPECT_EQ(virsak.exit_code(), 3);
  EXPECT_EQ(virsak.out(), kStart);
  std::string difference;
  EXPECT_TRUE(same_terminal_settings(before, settings_of(terminal.slave_path()),
                                     difference))
      << difference;
}

// Started with & from an interactive shell, VIRSAK is not in its terminal's
// foreground: it leaves the terminal to the shell and reads no keys, so it
// is not stopped (SIGTTOU) and shows the box's reports as they come.
TEST(VirsakE2e, StartedInTheBackgroundFromAShellRunsAndShowsAReport) {
  TempDir dir;
  // Slot 3: normal, every day, 07:46, house J unit 4 on.
  std::string state =
      dir.write("box.state", "base A\nslot 3 08 7F 07 2E 10 00 F0 02\n");
  Simulator sim({"--start", "Tue 07:45:40", "--speed", "10"}, state);
  ASSERT_TRUE(sim.ok()) << sim.error();
  PtyPair terminal;
  ASSERT_TRUE(terminal.ok()) << terminal.error();
  make_cooked(terminal.slave_path());
  Descriptor tty = open_descriptor(terminal.slave_path(), O_RDWR | O_NOCTTY);
  ASSERT_TRUE(tty.ok());
  std::vector<std::string> env = suite_environment(at(sim));
  set_variable(env, "PS1=$ ");
  set_variable(env, "HOME=" + dir.path());  // its history goes there
  set_variable(env, "HISTFILE=" + dir.file("history"));
  Launch launch{"/bin/bash", {"--norc", "--noprofile", "-i"},
                env,         tty.get(),
                tty.get(),   tty.get(),
                tty.get()};
  Process shell;
  ASSERT_TRUE(shell.start(launch)) << shell.error();
  const std::string pid_file = dir.file("virsak.pid");
  ASSERT_TRUE(
      terminal.write(shell_command(bin_dir() + "/virsak") + " -q & echo $! >" +
                     pid_file + "\n"));
  ASSERT_TRUE(wait_for_text(pid_file, "\n", 5000));
  pid_t virsak = std::atoi(read_file(pid_file).c_str());
  ASSERT_GT(virsak, 0);

  std::string screen;
  int64_t end = host_ms() + 15000;
  while (screen.find("House J, Unit(4), On   \x11") == std::string::npos &&
         host_ms() < end)
    screen += terminal.read(4096, 100);
  EXPECT_NE(screen.find("Sat Dec 21 10:45 \x10  House J, Unit(4), On   \x11"),
            std::string::npos)
      << screen << sim.log();
  // Running, not stopped ("T") by the terminal.
  std::string stat = read_file("/proc/" + std::to_string(virsak) + "/stat");
  size_t state_at = stat.rfind(") ");
  ASSERT_NE(state_at, std::string::npos) << stat;
  EXPECT_EQ(stat[state_at + 2], 'S') << stat;
  kill(virsak, SIGTERM);
  terminal.write("wait; exit\n");
  EXPECT_FALSE(shell.running(5000));
}

TEST(VirsakE2e, ControlBreakWithNobodyToAnswerQuits) {
  Simulator sim({"--start", "Tue 07:45"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  BackgroundProgram virsak("virsak", {"-q"}, at(sim));
  ASSERT_TRUE(virsak.wait_for_output(kStart, 5000)) << virsak.out();
  EXPECT_EQ(virsak.stop(SIGINT), 1);
  EXPECT_EQ(virsak.out(),
            kStart +
                "\nControl-Break detected.  Do you wish to quit? Yes"
                "\n\n*** X10 PROCESSING TERMINATED ***\n\n");
}

}  // namespace
}  // namespace x10test
