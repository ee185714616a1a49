// cp290d with real processes: cp290sim behind it on a linked pty, and the
// suite's programs each on a port of their own at the same time; the box's
// device removed and brought back; clients that write noise, stop half way
// through a request, or are killed mid-transfer.
#include <fcntl.h>
#include <sched.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/background_program.h"
#include "tests/support/child_process.h"
#include "tests/support/cp290d_process.h"
#include "tests/support/harness.h"
#include "tests/support/process.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace x10test {
namespace {

std::string sample_file() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() /
          "samples" / "sample.evt")
      .string();
}

const std::string kSampleOut =
    "Processing timer events\nSurise is 05:05.  Sunset is 19:20.\n" +
    std::string(10, '\xFA') + "\n10 events processed.\n";
const std::string kPasketOut =
    "Waiting for command upload.\nCommand Successful.\n";

RunOptions on_port(const std::string& port) {
  RunOptions options;
  options.device = port;
  options.fake_time = "2026-06-21 12:00:00";
  return options;
}

// The box behind cp290d, with ports a, b and c in one directory.
struct Rig {
  TempDir dir;
  std::string box = dir.file("box");
  std::string state = dir.file("box.state");
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<Cp290dProcess> daemon;

  std::string port(const char* name) const { return dir.file(name); }
  bool start_sim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--link", box, "--start", "Sun 12:00"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<Simulator>(args, state);
    return sim->ok();
  }
  bool start_daemon(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--device", box,      "--port",
                                     port("a"),  "--port", port("b"),
                                     "--port",   port("c")};
    args.insert(args.end(), extra.begin(), extra.end());
    daemon = std::make_unique<Cp290dProcess>(args);
    return daemon->wait_for_log("device " + box + " open");
  }
};

TEST(Cp290dE2e, ThreeProgramsShareTheBoxAtOnce) {
  Rig rig;
  ASSERT_TRUE(rig.start_sim()) << rig.sim->error();
  ASSERT_TRUE(rig.start_daemon()) << rig.daemon->log() << rig.daemon->err();

  BackgroundProgram virsak("virsak", {"-q"}, on_port(rig.port("b")));
  ASSERT_TRUE(virsak.started());
  ASSERT_TRUE(rig.daemon->wait_for_log("b: opened"));
  RunResult korvand;
  std::thread download([&] {
    korvand = run_program("korvand", {sample_file()}, on_port(rig.port("a")));
  });
  RunResult on = run_program("pasket", {"a1", "on"}, on_port(rig.port("c")));
  RunResult dim =
      run_program("pasket", {"b16", "dim", "7"}, on_port(rig.port("c")));
  download.join();

  EXPECT_EQ(korvand.out, kSampleOut) << korvand.err << rig.daemon->log();
  EXPECT_EQ(korvand.exit_code, 0);
  EXPECT_EQ(on.out, kPasketOut) << on.err;
  EXPECT_EQ(on.exit_code, 0);
  EXPECT_EQ(dim.out, kPasketOut) << dim.err;
  EXPECT_EQ(dim.exit_code, 0);
  // VIRSAK on its own port shows the reports of PASKET's commands.
  EXPECT_TRUE(virsak.wait_for_output("House B, Unit(16)", 5000))
      << virsak.out();
  EXPECT_NE(virsak.out().find("House A, Unit(1), On"), std::string::npos)
      << virsak.out();
  EXPECT_EQ(virsak.stop(SIGTERM), 0);

  EXPECT_EQ(rig.sim->stop(), 0);
  std::string saved = read_file(rig.state);
  EXPECT_EQ(count_slot_lines(saved), 10) << saved;
  EXPECT_NE(saved.find("base J\n"), std::string::npos) << saved;
  std::string log = rig.daemon->log();
  EXPECT_NE(log.find("c: direct command house B units 16 dim level 7"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("a: download event slot 9 normal"), std::string::npos)
      << log;
  EXPECT_NE(log.find("report: house B units 16 dim"), std::string::npos) << log;
}

TEST(Cp290dE2e, DeviceRemovedAndBroughtBack) {
  Rig rig;
  ASSERT_TRUE(rig.start_sim());
  ASSERT_TRUE(rig.start_daemon());
  EXPECT_EQ(
      run_program("pasket", {"a1", "on"}, on_port(rig.port("a"))).exit_code, 0);

  rig.sim->stop();  // the adapter pulled: its link goes too
  ASSERT_TRUE(rig.daemon->wait_for_log("device " + rig.box + " gone"));
  // The port stays; the program finds no box behind it.
  EXPECT_TRUE(std::filesystem::exists(rig.port("a")));
  RunResult lost = run_program("pasket", {"a1", "off"}, on_port(rig.port("a")));
  EXPECT_EQ(lost.exit_code, 3) << lost.out;

  ASSERT_TRUE(rig.start_sim());
  ASSERT_TRUE(rig.daemon->wait_for_log("device " + rig.box + " open", 8000, 2))
      << rig.daemon->log();
  RunResult back = run_program("pasket", {"a1", "off"}, on_port(rig.port("a")));
  EXPECT_EQ(back.out, kPasketOut);
  EXPECT_EQ(back.exit_code, 0);
  EXPECT_TRUE(rig.sim->wait_for_log("power line: house A units 1 off"));
  // While it was gone the daemon waited, not spun: a handful of retries.
  EXPECT_LT(count_text(rig.daemon->log(), "trying again"), 3)
      << rig.daemon->log();
}

TEST(Cp290dE2e, NoiseCutRequestsAndAKilledProgramDisturbNoOne) {
  Rig rig;
  ASSERT_TRUE(rig.start_sim());
  ASSERT_TRUE(rig.start_daemon({"--reply-timeout", "1000"}));
  // 128 events keep KORVAND on its port for a while.
  std::string fill = rig.dir.write("fill.evt", "house a unit 1 on 0:00 fill\n");
  BackgroundProgram doomed("korvand", {"-q", fill}, on_port(rig.port("c")));
  ASSERT_TRUE(rig.daemon->wait_for_log("c: download event slot 5 "))
      << rig.daemon->log();

  RunResult korvand;
  std::thread download([&] {
    korvand = run_program("korvand", {sample_file()}, on_port(rig.port("a")));
  });
  {
    PtyClient noisy(rig.port("b"));
    ASSERT_TRUE(noisy.ok());
    EXPECT_TRUE(noisy.send({0x00, 0x13, 0xFF, 0x99, 0x42, 0xFF, 0xFF, 0x07}));
    doomed.stop(SIGKILL);  // mid-transfer, the port left in exclusive use
    // A request cut after three of its eleven data bytes, left hanging.
    EXPECT_TRUE(noisy.send(request_frame(3, {0x08, 0x00, 0x08})));
    download.join();
    EXPECT_TRUE(rig.daemon->wait_for_log("b: request cut short, dropped", 3000))
        << rig.daemon->log();
  }
  EXPECT_EQ(korvand.out, kSampleOut) << korvand.err << rig.daemon->log();
  EXPECT_EQ(korvand.exit_code, 0);
  EXPECT_TRUE(rig.daemon->wait_for_log("b: 8 stray bytes ignored"))
      << rig.daemon->log();

  // The killed program's port is free again, for anyone.
  ASSERT_TRUE(rig.daemon->wait_for_log("c: closed"));
  int fd = open(rig.port("c").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  int exclusive = 0;
  if (exclusive_mode_readable()) {
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  }
  EXPECT_EQ(exclusive, 0);
  close(fd);
  RunResult after = run_program("pasket", {"a1", "on"}, on_port(rig.port("c")));
  EXPECT_EQ(after.out, kPasketOut);
  EXPECT_EQ(after.exit_code, 0);
}

// A pty of the test's own: the master, and the slave's path.
struct TestPty {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::string path;
  TestPty() {
    char name[64];
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 &&
        ptsname_r(master, name, sizeof name) == 0)
      path = name;
  }
  ~TestPty() {
    if (master >= 0) close(master);
  }
};

// As root: this test and what it starts get pty numbers of their own (a new
// devpts instance in a mount namespace of their own), so that no other
// program on the machine takes the number the test waits for.
bool own_pty_numbers() {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("devpts", "/dev/pts", "devpts", 0,
               "newinstance,ptmxmode=0666,mode=0620") == 0 &&
         mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The box's pty goes away and another program's pty gets its number: by
// the pty's own path, or by a link to it that was left behind.
TEST(Cp290dE2e, AReusedPtyNumberIsNeverTakenForTheBox) {
  const bool own_numbers = own_pty_numbers();
  for (bool by_link : {false, true}) {
    SCOPED_TRACE(by_link ? "a link left behind" : "the pty's path");
    TempDir dir;
    auto box = std::make_unique<TestPty>();
    ASSERT_FALSE(box->path.empty());
    const std::string number = box->path;
    std::string device = by_link ? dir.file("box") : number;
    if (by_link) {
      ASSERT_EQ(symlink(number.c_str(), device.c_str()), 0);
    }
    Cp290dProcess daemon({"--device", device, "--port", dir.file("a")});
    ASSERT_TRUE(daemon.wait_for_log("device " + device + " open"))
        << daemon.log();
    box.reset();
    ASSERT_TRUE(daemon.wait_for_log("device " + device + " gone"))
        << daemon.log();
    // Ptys until one has the number (the lowest free one is given).
    std::vector<std::unique_ptr<TestPty>> others;
    std::unique_ptr<TestPty> stranger;
    for (int i = 0; i < 50 && !stranger; ++i) {
      auto pty = std::make_unique<TestPty>();
      if (pty->path == number)
        stranger = std::move(pty);
      else
        others.push_back(std::move(pty)), usleep(10000);
    }
    ASSERT_TRUE(stranger || !own_numbers) << number << " was not given again";
    if (!stranger) GTEST_SKIP() << number << " was taken by another process";
    int terminal =
        open(number.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios before{}, after{};
    ASSERT_EQ(tcgetattr(terminal, &before), 0);
    usleep(2500000);  // longer than cp290d's longest wait between tries
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    uint8_t byte;
    EXPECT_EQ(read(stranger->master, &byte, 1), -1) << "cp290d wrote to it";
    EXPECT_EQ(flock(terminal, LOCK_EX | LOCK_NB), 0);
    close(terminal);
    EXPECT_TRUE(daemon.process().running());
    EXPECT_EQ(count_text(daemon.log(), "device " + device + " open"), 1)
        << daemon.log();
    if (!by_link) {
      EXPECT_NE(daemon.err().find(device + ": gone for good"),
                std::string::npos)
          << daemon.err();
      continue;
    }
    // The link made again, to the box's new pty: that is the box.
    TestPty back;
    ASSERT_EQ(unlink(device.c_str()), 0);
    ASSERT_EQ(symlink(back.path.c_str(), device.c_str()), 0);
    EXPECT_TRUE(daemon.wait_for_log("device " + device + " open", 5000, 2))
        << daemon.log();
  }
}

// Raw clients on port a that leave before reading what they asked for.
TEST(Cp290dE2e, WhatAProgramThatLeftAskedForReachesNoOneAfterIt) {
  Rig rig;
  // The heartbeat off: the box counts only these requests; the fourth is lost.
  ASSERT_TRUE(rig.start_sim({"--fault", "no-reply@4"}));
  ASSERT_TRUE(rig.start_daemon({"--heartbeat", "0"}));
  const std::vector<uint8_t> kDirectA1On =
      request_frame(1, {0x02, 0x60, 0x00, 0x80, 0xE2});
  auto ask_and_leave = [&](const std::vector<uint8_t>& request,
                           const std::string& logged) {
    PtyClient asker(rig.port("a"));
    ASSERT_TRUE(asker.ok());
    ASSERT_TRUE(asker.send(request));
    ASSERT_TRUE(rig.daemon->wait_for_log(logged)) << rig.daemon->log();
  };
  // A reply that came but was not read is not left for the next program.
  ask_and_leave(request_frame(4, {}), "a: reply status");
  usleep(100000);
  // A direct command whose reply and report come after its program left.
  ask_and_leave(kDirectA1On, "a: direct command house A units 1 on");
  usleep(50000);
  {
    PtyClient silent(rig.port("a"));
    ASSERT_TRUE(silent.ok());
    EXPECT_TRUE(
        rig.daemon->wait_for_log("a: report dropped: the program has gone"))
        << rig.daemon->log();
    EXPECT_EQ(silent.read(64, 300).size(), 0u);
  }
  // Again, with PASKET next on the port: the box never runs its command.
  ask_and_leave(kDirectA1On, "a: direct command house A units 1 on");
  usleep(50000);
  RunResult b5 = run_program("pasket", {"b5", "on"}, on_port(rig.port("a")));
  EXPECT_EQ(b5.exit_code, 3) << b5.out << rig.daemon->log();
  EXPECT_EQ(b5.out.find("Command Successful."), std::string::npos) << b5.out;
}

TEST(Cp290dE2e, ARequestWrittenAsItsProgramLeftIsAnsweredToNoOne) {
  Rig rig;
  ASSERT_TRUE(rig.start_sim({"--reply-delay", "500"}));
  ASSERT_TRUE(rig.start_daemon({"--heartbeat", "0"}));
  // cp290d stopped meanwhile: it finds the request and the close at once.
  pid_t daemon = rig.daemon->process().pid();
  ASSERT_EQ(kill(daemon, SIGSTOP), 0);
  {
    PtyClient leaving(rig.port("a"));
    ASSERT_TRUE(leaving.ok());
    EXPECT_TRUE(leaving.send(request_frame(4, {})));
  }
  ASSERT_EQ(kill(daemon, SIGCONT), 0);
  ASSERT_TRUE(rig.daemon->wait_for_log("a: closed")) << rig.daemon->log();
  PtyClient next(rig.port("a"));
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(rig.daemon->wait_for_log(", dropped: the program has gone"))
      << rig.daemon->log();
  EXPECT_EQ(next.read(64, 300).size(), 0u);
}

TEST(Cp290dE2e, ReportInTheClockReadsWait) {
  struct Case {
    const char* fault;
    std::string out;
    int exit_code;
  } cases[] = {
      // The report goes on as a report; QUENDAL gets the real clock.
      {"report-mid@1", "Setting DOS time to 12:00\n", 0},
      {"report-first=1500@1", "Setting DOS time to 12:00\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Rig rig;
    ASSERT_TRUE(rig.start_sim({"--fault", c.fault}));
    ASSERT_TRUE(rig.start_daemon({"--heartbeat", "0"}));
    RunResult r = run_program("quendal", {"-g"}, on_port(rig.port("a")));
    EXPECT_EQ(r.out, c.out) << rig.daemon->log();
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(rig.daemon->wait_for_log("report: house A units 1 on"))
        << rig.daemon->log();
  }
}

// logrotate renames the log and sends HUP: cp290d goes on in a new file.
TEST(Cp290dE2e, HangupReopensTheLogAndTermStops) {
  Rig rig;
  ASSERT_TRUE(rig.start_sim());
  ASSERT_TRUE(rig.start_daemon({"--heartbeat", "0"}));
  std::string log = rig.daemon->log_path(), rotated = log + ".1";
  ASSERT_EQ(rename(log.c_str(), rotated.c_str()), 0);
  ASSERT_EQ(kill(rig.daemon->process().pid(), SIGHUP), 0);
  ASSERT_TRUE(rig.daemon->wait_for_log("log reopened")) << read_file(rotated);
  RunResult r = run_program("pasket", {"a1", "on"}, on_port(rig.port("a")));
  EXPECT_EQ(r.out, kPasketOut);
  EXPECT_TRUE(rig.daemon->wait_for_log("a: reply")) << rig.daemon->log();
  EXPECT_EQ(read_file(rotated).find("a: reply"), std::string::npos);
  EXPECT_TRUE(rig.daemon->process().running());
  EXPECT_EQ(rig.daemon->process().stop(SIGTERM), 0);
  EXPECT_NE(rig.daemon->log().find("stopping"), std::string::npos);
}

// The ports go to the group given, so that its members use them.
TEST(Cp290dE2e, GroupGivesThePortsToItsMembers) {
  group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no group dialout here";
  gid_t gid = dialout->gr_gid;
  if (geteuid() != 0 && getegid() != gid)
    GTEST_SKIP() << "may not give files to dialout";
  Rig rig;
  ASSERT_TRUE(rig.start_sim());
  ASSERT_TRUE(rig.start_daemon({"--group", "dialout"})) << rig.daemon->err();
  struct stat st {};
  ASSERT_EQ(stat(rig.port("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(Cp290dE2e, BusyDeviceNamesItsHolderAndIsTakenWhenFreed) {
  Rig rig;
  ASSERT_TRUE(rig.start_sim());
  // VIRSAK holds the box's device, which cp290sim keeps open too.
  BackgroundProgram virsak("virsak", {"-q"}, on_port(rig.box));
  ASSERT_TRUE(virsak.started());
  auto held = [&] {
    int fd = open(rig.box.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == EBUSY;
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
  };
  for (int i = 0; i < 250 && !held(); ++i) usleep(20000);
  ASSERT_TRUE(held());
  // Logging to a file: the message is on standard error all the same.
  Cp290dProcess daemon({"--device", rig.box, "--port", rig.port("a")});
  std::string said = "cp290d: " + rig.box + ": in use by pid " +
                     std::to_string(virsak.pid()) + " (" +
                     process_name("virsak") + ")\n";
  for (int i = 0; i < 250 && daemon.err().find(said) == std::string::npos; ++i)
    usleep(20000);
  EXPECT_NE(daemon.err().find(said), std::string::npos) << daemon.err();
  EXPECT_EQ(virsak.stop(SIGTERM), 0);
  ASSERT_TRUE(daemon.wait_for_log("device " + rig.box + " open"))
      << daemon.log();
  RunResult r = run_program("pasket", {"a1", "on"}, on_port(rig.port("a")));
  EXPECT_EQ(r.out, kPasketOut);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Cp290dE2e, CommandLineErrors) {
  TempDir dir;
  const std::string box = dir.file("box"), port = dir.file("missing/a");
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // clang-format off
  } cases[] = {
      {{}, "cp290d: --device is required\nTry 'cp290d --help'.\n"},
      {{"--device", box, "--port", port},
       "cp290d: " + port + ": cannot make the link: No such file or directory\n"},
      {{"--device", box, "--port", port, "--group", "no-such-group"},
       "cp290d: --group no-such-group: no such group\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunResult r = run_program("cp290d", c.args, RunOptions());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // A configuration that others may change, or that holds the broker's
  // password and others may read: other users, or a group other than
  // cp290d's own. Execute bits alone give nothing away.
  std::string with_password = dir.write(
      "login.conf", "A1 = Porch lamp\nuser = ha\npassword = secret\n");
  std::string plain = dir.write("plain.conf", "A1 = Porch lamp\n");
  group* users = getgrnam("users");
  struct Access {
    mode_t mode;
    bool password, group_users;
    std::string said;  // "" for none
    // clang-format off
  } access[] = {
      {0644, true, false, "holds the broker's password and other users can read it (chmod o-r "},
      {0640, true, true, "holds the broker's password and group users can read it (chmod g-r "},
      {0660, true, true, "group users can write it (chmod g-w "},
      {0602, false, false, "other users can write it (chmod o-w "},
      {0620, false, true, "group users can write it (chmod g-w "},
      {0644, false, true, ""},
      {0611, true, true, ""},
  };
  // clang-format on
  for (const Access& a : access) {
    SCOPED_TRACE(a.said);
    if (a.group_users &&
        (!users || geteuid() != 0 || users->gr_gid == getegid()))
      continue;
    const std::string& config = a.password ? with_password : plain;
    ASSERT_EQ(chown(config.c_str(), uid_t(-1),
                    a.group_users ? users->gr_gid : getegid()),
              0);
    ASSERT_EQ(chmod(config.c_str(), a.mode), 0);
    RunResult open_config = run_program(
        "cp290d",
        {"--device", box, "--port", dir.file("a"), "--mqtt", "127.0.0.1:1",
         "--config", config, "--group", "no-such-group"},
        RunOptions());
    EXPECT_EQ(open_config.exit_code, 1);
    if (a.said.empty())  // on to the next error
      EXPECT_EQ(open_config.err,
                "cp290d: --group no-such-group: no such group\n");
    else
      EXPECT_NE(open_config.err.find("cp290d: " + config + ": " + a.said +
                                     config + ")\n"),
                std::string::npos)
          << open_config.err;
    EXPECT_EQ(open_config.err.find("secret"), std::string::npos);
  }
  // A folder given as the configuration reads as nothing: an error.
  RunResult folder =
      run_program("cp290d",
                  {"--device", box, "--port", dir.file("a"), "--mqtt",
                   "127.0.0.1:1", "--config", dir.file("")},
                  RunOptions());
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.err, "cp290d: " + dir.file("") + ": Is a directory\n");
  // A group cp290d is not in, when it is not root either.
  if (geteuid() == 0) {
    std::vector<std::string> args = {"--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups", "--"};
    for (const std::string& word : program_words(bin_dir() + "/cp290d"))
      args.push_back(word);
    args.insert(args.end(), {"--device", box, "--port", dir.file("a"),
                             "--group", "root"});
    ChildProcess nobody("setpriv", args, dir.file("out"), dir.file("err"));
    nobody.running(5000);
    EXPECT_EQ(nobody.stop(SIGKILL), 1);
    EXPECT_EQ(read_file(dir.file("err")),
              "cp290d: --group root: cp290d is not a member of it (nor "
              "root), so it cannot give the ports to it\n");
  }
  RunResult help = run_program("cp290d", {"--help"}, RunOptions());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: cp290d --device PATH --port PATH", 0), 0u)
      << help.out;
}

}  // namespace
}  // namespace x10test
