/*
 * Runs ScheduleSelect with a shell script in korvand's place, so that child processes, pipes and
 * signals are real and no box or broker is needed. Rig sets up the folder and the script and
 * collects what is logged and published. A test writes event files whose text tells the script
 * what to print and how to exit, calls reread() to make them options, then select() and settle(),
 * and looks at the payloads and at the script's record of its runs. Wall time is passed in, so the
 * daily refresh is tested without waiting for it.
 */
#include "daemon/schedule_select.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/bridge_json.h"
#include "tests/support/host_clock.h"
#include "tests/support/temp_dir.h"

namespace cp290d {
namespace {

using x10test::host_ms;

// Local 2026-06-23 hh:mm as milliseconds since the epoch.
int64_t local_ms(int hours, int minutes) {
  // tm counts years from 1900 and months from 0, so 126 and 5 are June 2026; with tm_isdst -1
  // mktime() decides about summer time.
  struct tm t {};
  t.tm_year = 126, t.tm_mon = 5, t.tm_mday = 23;
  t.tm_hour = hours, t.tm_min = minutes, t.tm_isdst = -1;
  return int64_t(mktime(&t)) * 1000;
}

// A stand-in for korvand: it does what its event file's lines say
// ("out: TEXT", "sleep: S", "exit: N"; in a test run, -n, "checked: TEXT"
// and "check exit: N") and notes how it was run in RUNS (its environment
// is only what cp290d gives it).
constexpr const char kFakeKorvand[] =
    "#!/bin/sh\n"
    "echo \"$* in $(pwd) on $X10COM1 $LC_ALL $RUNS\" >> RUNS\n"
    "if [ \"$1\" = -n ]; then sed -n 's/^checked: //p' \"$2\";"
    " exit $(sed -n 's/^check exit: //p' \"$2\"); fi\n"
    "sed -n 's/^out: //p' \"$2\"\n"
    "s=$(sed -n 's/^sleep: //p' \"$2\"); [ -z \"$s\" ] || sleep \"$s\"\n"
    "exit $(sed -n 's/^exit: //p' \"$2\")\n";

// The callbacks hold this, so a Rig must stay where it was built. select is declared last and
// therefore destroyed first: a run still going is stopped while the logs and the temporary folder
// are still there.
struct Rig {
  x10test::TempDir dir;
  std::string folder = dir.file("schedules");
  std::string runs = dir.file("runs");
  std::vector<std::string> logs;
  std::vector<Publish> published;
  std::unique_ptr<ScheduleSelect> select;

  // The default limit lies beyond the 5 s that settle() waits, so only a test that sets a shorter
  // one sees a run stopped.
  explicit Rig(std::string refresh = "", int64_t limit_ms = 10000) {
    mkdir(folder.c_str(), 0755);
    std::string script = kFakeKorvand;
    // The script cannot learn the record's path from its environment, so the path is written into
    // it. Only the seven characters ">> RUNS" are replaced: $RUNS in the echo stays, and expands
    // to nothing as long as cp290d does not pass its own environment on.
    script.replace(script.find(">> RUNS"), 7, ">> " + runs);
    std::string program = dir.write("korvand", script);
    chmod(program.c_str(), 0755);
    ScheduleHost host{[this](const Publish& p) { published.push_back(p); },
                      [this](const std::string& l) { logs.push_back(l); },
                      [] { return std::string("/dev/pts/77"); }};
    select = std::make_unique<ScheduleSelect>(
        ScheduleSettings{folder, refresh, "cp290", program, limit_ms}, host);
  }
  std::string file(const std::string& name, const std::string& text,
                   mode_t mode = 0644) {
    std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    // Set outright, because the umask could take away the write bits that a mode such as 0666 is
    // there to test.
    chmod(path.c_str(), mode);
    return path;
  }
  std::string runs_text() const {
    std::ifstream in(runs);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Drives the select until no run goes (5 s at most).
  void settle(int64_t wall_ms = local_ms(12, 0)) {
    for (int64_t end = host_ms() + 5000;
         select->running() && host_ms() < end;) {
      int64_t now = host_ms();
      int64_t due = select->next_due_ms(now, wall_ms);
      // A deadline already past gives 0, and one far off gives 100 ms, so that the 5 s bound is
      // looked at often enough.
      int wait = due < 0 ? 100 : int(std::clamp<int64_t>(due - now, 0, 100));
      pollfd p{select->fd(), POLLIN, 0};
      // Once the output has ended there is no descriptor to watch, and poll() only sleeps until
      // the exit is to be looked for again.
      if (poll(&p, select->fd() >= 0 ? 1 : 0, wait) > 0)
        select->readable(host_ms(), wall_ms);
      // -1, for nothing due, passes this test as well; due() then finds neither a run nor a
      // refresh.
      if (select->next_due_ms(host_ms(), wall_ms) <= host_ms())
        select->due(host_ms(), wall_ms);
    }
  }
  // The last payload published on TOPIC/ending, "" for none.
  std::string last(const std::string& ending) const {
    for (auto p = published.rbegin(); p != published.rend(); ++p)
      if (p->topic == "cp290/" + ending) return p->payload;
    return "";
  }
  Json last_update() const {
    return parse_json(last("schedule/last_update/attributes"));
  }
  bool logged(const std::string& part) const {
    for (const std::string& l : logs)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(ScheduleFolder, OptionsAreTheRegularEvtFilesSorted) {
  Rig rig;
  rig.file("winter.evt", "");
  rig.file("away.evt", "");
  rig.file("Home.evt", "");
  rig.file("notes.txt", "");
  rig.file(".hidden.evt", "");
  rig.file("none.evt", "");
  rig.file("bad\x01name.evt", "");
  symlink("/etc/passwd", (rig.folder + "/link.evt").c_str());
  mkdir((rig.folder + "/folder.evt").c_str(), 0755);
  EXPECT_TRUE(rig.select->reread());
  // The order is by byte value, so the capital in Home comes before the small letters.
  EXPECT_EQ(rig.select->options(),
            (std::vector<std::string>{"Home", "away", "winter"}));
  for (const char* part :
       {"options from " /* folder */, "link.evt: a symbolic link",
        "folder.evt: not a regular file", "none.evt: Home Assistant reads",
        "control character"})
    EXPECT_TRUE(rig.logged(part)) << part;
  EXPECT_FALSE(rig.logged(".hidden"));
  // Read again unchanged: no change, and nothing logged again.
  size_t lines = rig.logs.size();
  EXPECT_FALSE(rig.select->reread());
  EXPECT_EQ(rig.logs.size(), lines);
  rig.file("spring.evt", "");
  EXPECT_TRUE(rig.select->reread());
}

// In a directory with the sticky bit, others can add entries but not rename or remove those they
// do not own. That is why 01777 passes where sticky_ok is true and counts as writable by others
// where it is false.
TEST(ScheduleFolder, OthersWhoCanChangeAFileOrFolder) {
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool sticky_ok;
    const char* why;  // "" for none
  } cases[] = {
      {0, 0, 0644, false, ""},
      {0, 0, 0664, false, ""},  // root's group is root
      {geteuid(), 0, 0600, false, ""},
      {0, 20, 0664, false, "can write it (chmod g-w)"},
      {0, 0, 0646, false, "other users can write it (chmod o-w)"},
      {0, 0, 01777, true, ""},  // /tmp above the folder
      {0, 0, 01777, false, "other users can write it"},
      {12345, 0, 0644, false, "who is neither root nor cp290d's user"},
  };
  for (const Case& c : cases) {
    // Filled in by hand, since giving real files to root or to user 12345 would take root's
    // rights.
    struct stat st {};
    st.st_uid = c.uid, st.st_gid = c.gid, st.st_mode = S_IFDIR | c.mode;
    std::string why = others_can_change(st, c.sticky_ok);
    if (!*c.why)
      EXPECT_EQ(why, "") << std::oct << c.mode;
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// Whatever the payload, only the folder's names are looked up, and a file
// or folder others can change is not run at all.
TEST(ScheduleSelect, RefusedSelectionsRunNothing) {
  Rig rig;
  rig.file("home.evt", "exit: 0\n");
  // Still listed as an option, as the log text "(home, open)" below shows: the refusal comes only
  // when it is selected.
  rig.file("open.evt", "exit: 0\n", 0666);
  rig.select->reread();
  struct Case {
    const char* payload;
    const char* logged;
    bool sensor;  // the last-update sensor says why
  } cases[] = {
      {"holiday", "'holiday' is not one of the options (home, open)", false},
      {"home.evt", "is not one of the options", false},
      {"../schedules/home", "is a path, not one of the options", false},
      {"/etc/passwd", "is a path, not one of the options", false},
      {"", "'' is not one of the options", false},
      {"open", "open.evt: other users can write it", true},
  };
  for (const Case& c : cases) {
    rig.logs.clear();
    rig.published.clear();
    rig.select->select(c.payload, host_ms(), local_ms(12, 0));
    EXPECT_FALSE(rig.select->running()) << c.payload;
    EXPECT_TRUE(rig.logged(c.logged)) << c.payload << ": " << rig.logs.at(0);
    EXPECT_TRUE(rig.logged("nothing sent to the box")) << c.payload;
    EXPECT_EQ(!rig.last("schedule/last_update").empty(), c.sensor) << c.payload;
  }
  EXPECT_EQ(rig.runs_text(), "");
  // The published messages are cleared before each case, so this reads what the last one left:
  // "open" has to stay at the end of the table.
  Json sensor = rig.last_update();
  EXPECT_EQ(sensor["file"], "open");
  EXPECT_TRUE(sensor["exit_code"].is_null());

  // The folder itself open to others: refused too, and no options read.
  chmod(rig.folder.c_str(), 0777);
  // The options are still those of the earlier reread(), so "home" is found among them and it is
  // the check in start() that refuses it.
  rig.select->select("home", host_ms(), local_ms(12, 0));
  EXPECT_FALSE(rig.select->running());
  EXPECT_TRUE(rig.logged("other users can write it"));
  EXPECT_TRUE(rig.select->reread());
  EXPECT_TRUE(rig.select->options().empty());
  EXPECT_EQ(rig.runs_text(), "");
}

TEST(ScheduleSelect, SuccessSetsTheStateAFailureKeepsIt) {
  Rig rig;
  // With neither a "check exit" nor an "exit" line the script ends in a bare exit, which hands on
  // the status of its last command, here 0.
  rig.file("home.evt",
           "out: Processing timer events\n"
           "out: Reading event table\xC2\xB7\xC2\xB7\n"
           "out: 12 events: 9 unchanged, 3 sent, all verified.\n");
  rig.file("broken.evt",
           "checked: ** bogus word\n"
           "checked: ** Unrecognized keyword or unmatched parameter ignored.\n"
           "check exit: 4\n"
           "out: 2 events: 1 unchanged, 1 sent, all verified.\nexit: 4\n");
  rig.select->reread();
  rig.select->select("home", host_ms(), local_ms(12, 0));
  EXPECT_TRUE(rig.select->running());
  EXPECT_EQ(parse_json(rig.last("schedule/attributes"))["running"], true);
  rig.settle();
  const std::string how = " in " + rig.folder + " on /dev/pts/77 C.UTF-8 \n";
  // Compared as a whole: one test run and then one update, each in the folder and on the given
  // port, and nothing more.
  EXPECT_EQ(rig.runs_text(), "-n ./home.evt" + how + "-u ./home.evt" + how);
  EXPECT_EQ(rig.last("schedule/state"), "home");
  EXPECT_EQ(parse_json(rig.last("schedule/attributes"))["running"], false);
  Json sensor = rig.last_update();
  EXPECT_EQ(sensor["file"], "home");
  EXPECT_EQ(sensor["exit_code"], 0);
  EXPECT_EQ(sensor["result"],
            "exit 0: 12 events: 9 unchanged, 3 sent, all verified.");
  EXPECT_EQ(sensor["events"], 12);
  EXPECT_EQ(sensor["sent"], 3);
  EXPECT_EQ(sensor["verified"], true);
  EXPECT_EQ(sensor["lines"].size(), 1u);  // headings and marks left out
  EXPECT_FALSE(rig.last("schedule/last_update").empty());

  rig.published.clear();
  rig.select->select("broken", host_ms(), local_ms(12, 0));
  rig.settle();
  EXPECT_EQ(rig.last("schedule/state"), "");  // not published again
  EXPECT_EQ(rig.select->applied(), "home");
  sensor = rig.last_update();
  EXPECT_EQ(sensor["exit_code"], 4);
  // Found by the test run: the update never runs.
  EXPECT_EQ(sensor["result"],
            "exit 4: line errors in the event file (korvand -n); nothing sent "
            "to the box");
  EXPECT_EQ(sensor["lines"][1],
            "** Unrecognized keyword or unmatched parameter ignored.");
  // The summary stands in the file's "out" line, which the script prints only for an update; null
  // shows that it was never read.
  EXPECT_TRUE(sensor["sent"].is_null());
  EXPECT_EQ(rig.runs_text().find("-u ./broken.evt"), std::string::npos);
  EXPECT_TRUE(rig.logged("broken not applied (exit 4"));
  EXPECT_TRUE(rig.logged("the state stays home"));
}

// What a file full of errors makes KORVAND say is kept within bounds: the
// first lines and the last, none too long, still UTF-8.
TEST(ScheduleSelect, KorvandsLinesAreBounded) {
  Rig rig;
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "out: ** line " + std::to_string(i) + "\n";
  std::string long_line;
  for (int i = 0; i < 150; ++i)
    long_line += "\xC3\xA9";  // 300 bytes of e-acute
  // There is no "check exit" line, so the test run passes and the update itself fails with 4. The
  // lines of a failed update are published just as those of a good one.
  text += "out: " + long_line + "\nexit: 4\n";
  rig.file("noisy.evt", text);
  rig.select->reread();
  rig.select->select("noisy", host_ms(), local_ms(12, 0));
  rig.settle();
  Json lines = rig.last_update()["lines"];
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[0], "** line 0");
  EXPECT_EQ(lines[29], "(62 lines left out)");
  EXPECT_EQ(lines[30], "** line 91");
  std::string last = lines[39];
  // 200 bytes are 100 whole characters of two bytes, so the cut already falls between two and does
  // not move back.
  EXPECT_EQ(last, long_line.substr(0, 200) + "...");
}

// One run at a time: what is selected meanwhile waits, the latest only.
TEST(ScheduleSelect, ASelectionWhileOneRunsWaitsAndTheLatestWins) {
  Rig rig;
  rig.file("a.evt", "sleep: 0.3\n");
  rig.file("b.evt", "");
  rig.file("c.evt", "");
  rig.select->reread();
  rig.select->select("a", host_ms(), local_ms(12, 0));
  // Nothing is read or collected before settle(), so "a" counts as running for both selections,
  // however fast the script is.
  rig.select->select("b", host_ms(), local_ms(12, 0));
  EXPECT_EQ(parse_json(rig.last("schedule/attributes"))["waiting"], "b");
  rig.select->select("c", host_ms(), local_ms(12, 0));
  EXPECT_TRUE(rig.logged("b no longer waits: c was selected since"));
  rig.settle();
  std::string runs = rig.runs_text();
  EXPECT_NE(runs.find("-u ./a.evt"), std::string::npos) << runs;
  EXPECT_EQ(runs.find("-u ./b.evt"), std::string::npos) << runs;
  EXPECT_NE(runs.find("-u ./c.evt"), std::string::npos) << runs;
  EXPECT_EQ(rig.select->applied(), "c");
}

TEST(ScheduleSelect, ARunPastItsLimitIsStopped) {
  Rig rig("", 1000);
  // Each run gets the limit afresh: the test run does not sleep and ends well within it, and the
  // update, which sleeps 20 s, is the one that meets it.
  rig.file("slow.evt", "out: Processing timer events\nsleep: 20\n");
  rig.select->reread();
  int64_t start = host_ms();
  rig.select->select("slow", start, local_ms(12, 0));
  rig.settle();
  EXPECT_FALSE(rig.select->running());
  // A run that had to wait for SIGKILL would take at least 1000 + 5000 ms, so less than 4000 shows
  // that SIGTERM was enough.
  EXPECT_LT(host_ms() - start, 4000);
  EXPECT_EQ(rig.select->applied(), "");
  Json sensor = rig.last_update();
  EXPECT_TRUE(sensor["exit_code"].is_null());
  EXPECT_EQ(sensor["result"], "stopped after 1 s: the box may hold part of it");
}

TEST(ScheduleSelect, TheKeptStateAndTheDailyRefresh) {
  Rig rig("03:30");
  rig.file("home.evt", "");
  rig.select->reread();
  // Nothing applied yet: the refresh has nothing to bring the box to.
  int64_t now = host_ms();
  // From 03:29 to 03:30 is 60 s. This call also fixes the refresh at that 03:30; if due() were the
  // first to ask, at 03:30 itself, it would get the next day's and do nothing.
  EXPECT_EQ(rig.select->next_due_ms(now, local_ms(3, 29)), now + 60000);
  rig.select->due(now, local_ms(3, 30));
  EXPECT_TRUE(rig.logged("no file applied yet"));
  EXPECT_FALSE(rig.select->running());
  // Then due a day later.
  EXPECT_EQ(rig.select->next_due_ms(now, local_ms(3, 30)),
            now + 24 * 3600 * 1000);

  rig.select->kept("home");
  rig.select->kept("other");  // the first read back counts
  EXPECT_EQ(rig.select->applied(), "home");
  // The attributes come first in states(), and the state follows them only once one is known.
  EXPECT_EQ(rig.select->states().at(1).payload, "home");
  rig.select->due(now, local_ms(3, 30) + 24 * 3600 * 1000);
  EXPECT_TRUE(rig.select->running());
  // settle() passes noon of the first day, while the due() above moved the refresh on to the day
  // after next, so no second refresh comes in between.
  rig.settle();
  EXPECT_NE(rig.runs_text().find("-u ./home.evt"), std::string::npos);

  // A state that names no option shows as none.
  std::remove((rig.folder + "/home.evt").c_str());
  rig.select->reread();
  // applied() still holds "home"; it is the look through the options that turns the payload into
  // None.
  EXPECT_EQ(rig.select->states().at(1).payload, "None");
}

TEST(UpdateReport, KorvandsSummaryAndLines) {
  struct Case {
    const char* output;
    bool summary;
    int events, sent, again, not_in_place;
    size_t lines;
  } cases[] = {
      {"Processing timer events\nReading event table\xC2\xB7\xC2\xB7\n"
       "Sending\xC2\xB7\nVerifying\xC2\xB7\n"
       "2 events: 0 unchanged, 2 sent, all verified.\n",
       true, 2, 2, 0, 0, 1},
      {"\n12 events: 9 unchanged, 3 sent, 1 sent again, 1 not in place.\n"
       "Base house code set to J.\n",
       true, 12, 3, 1, 1, 2},
      {"Open of 'x.evt' failed - no changes made to Powerhouse.\n", false, 0, 0,
       0, 0, 1},
      {"** caf\xE9 on\n", false, 0, 0, 0, 0, 1},  // Latin-1, echoed
      {"", false, 0, 0, 0, 0, 0},
  };
  // In the second case the empty first line is dropped and the line after the summary is kept: two
  // lines, and the counts are read although the summary is not the last of them.
  for (const Case& c : cases) {
    UpdateReport r = read_update_output(c.output);
    EXPECT_EQ(r.summary, c.summary) << c.output;
    EXPECT_EQ(r.events, c.events) << c.output;
    EXPECT_EQ(r.sent, c.sent) << c.output;
    EXPECT_EQ(r.sent_again, c.again) << c.output;
    EXPECT_EQ(r.not_in_place, c.not_in_place) << c.output;
    EXPECT_EQ(r.lines.size(), c.lines) << c.output;
  }
  // 0xE9 would begin a character of three bytes, but a blank follows, so that one byte becomes '?'
  // and reading goes on with the blank.
  EXPECT_EQ(read_update_output("** caf\xE9 on\n").lines[0], "** caf? on");
}

}  // namespace
}  // namespace cp290d
