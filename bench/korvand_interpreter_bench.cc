// Lines per second and peak memory of KORVAND's interpreter in a quiet test
// run (-n -q) on generated event files with 10 to 10,000 macros: macro
// definitions, event lines in mode now (a test run accepts every direct
// command, so no event limit is reached), conditions, redefinitions and a
// while loop. Cases run in growing order, so the peak resident size after
// each one is that case's peak.
//
//   korvand_interpreter_bench [body_lines] [directory]
//
// The files go into directory, or without one into a new folder under
// $TMPDIR (or /tmp), removed at the end.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "download/korvand.h"
#include "pc/machine.h"

namespace {

constexpr int kLoopIterations = 200;
constexpr int kLoopBodyLines = 2;

long peak_kilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string time_text(int minutes) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", (minutes / 60) % 24,
                minutes % 60);
  return text;
}

struct Workload {
  std::string path;
  long lines_read;  // file lines plus the lines the loop reads again
};

Workload write_file(const std::string& directory, int macros, int body_lines) {
  Workload w;
  w.path = directory + "/bench_" + std::to_string(macros) + ".evt";
  std::FILE* f = std::fopen(w.path.c_str(), "wb");
  if (!f) {
    std::perror(w.path.c_str());
    std::exit(2);
  }
  long lines = 0;
  for (int i = 0; i < macros; ++i) {
    std::fprintf(f, "define t%d %s   ; time macro\n", i,
                 time_text(i * 7).c_str());
    ++lines;
  }
  // Indices spread over the whole table so lookups are not all near its start.
  auto pick = [macros](int n) {
    return static_cast<int>((static_cast<long long>(n) * 7919) % macros);
  };
  for (int n = 0; n < body_lines; n += 8) {
    std::fprintf(f, "house a unit %d on t%d now\n", n % 16 + 1, pick(n));
    std::fprintf(f, "if t%d > 12:00\n", pick(n + 1));
    std::fprintf(f, "  units 2 3 off (t%d + 00:30) now\n", pick(n + 2));
    std::fprintf(f, "else\n");
    std::fprintf(f, "  unit 4 dim t%d level 7 now\n", pick(n + 3));
    std::fprintf(f, "endif\n");
    std::fprintf(f, "define t%d t%d + 01:00\n", pick(n + 4), pick(n + 5));
    std::fprintf(f, "allunits fade (t%d - random(0:45)) now ; comment\n",
                 pick(n + 6));
    lines += 8;
  }
  std::fprintf(f, "define n 00:00\nwhile n < %s\n",
               time_text(kLoopIterations).c_str());
  std::fprintf(f,
               "  define n n + 00:01\n  house b unit 2 on n now\nendwhile\n");
  lines += 5;
  // Each further pass reads the blank rest of the line before the while
  // line, the while line and the body again; the last pass reads the while
  // line and the skipped body.
  lines += static_cast<long>(kLoopIterations) * (kLoopBodyLines + 3);
  std::fclose(f);
  w.lines_read = lines;
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  int body_lines = argc > 1 ? std::atoi(argv[1]) : 400000;
  std::string directory, own;
  if (argc > 2) {
    directory = argv[2];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/korvand_bench.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror(pattern.c_str());
      return 1;
    }
    directory = own = pattern;
  }
  if (body_lines < 8) body_lines = 8;

  std::printf("%8s %10s %10s %12s %10s %10s\n", "macros", "lines", "seconds",
              "lines/s", "peak KiB", "status");
  long base_peak = peak_kilobytes();
  for (int macros : {10, 100, 1000, 10000}) {
    Workload w = write_file(directory, macros, body_lines);
    pc::Machine machine(
        pc::make_virtual_clock(pc::parse_local_time("2026-06-21 12:00:00")));
    machine.capture_output();
    pc::MachineScope scope(machine);
    auto start = std::chrono::steady_clock::now();
    int status = korvand::korvand_run({"-n", "-q", w.path});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    std::string output = machine.take_output();
    std::printf("%8d %10ld %10.3f %12.0f %10ld %10d\n", macros, w.lines_read,
                seconds, w.lines_read / seconds, peak_kilobytes(), status);
    if (status != 0)
      std::printf("unexpected output:\n%.2000s\n", output.c_str());
    std::remove(w.path.c_str());
  }
  std::printf("peak KiB before the first case: %ld\n", base_peak);
  if (!own.empty()) rmdir(own.c_str());
  return 0;
}
