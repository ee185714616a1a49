/*
 * Copies the box's base house code, clock and event table into a text file that KORVAND can
 * download. brestol_run parses the arguments, opens the link and then the output file, and hands
 * both to upload, which takes two clock readings and then the table. receive_event_table turns the
 * reply into records as it arrives, from the line or, through table_text, from bytes in memory.
 * The exit code is 0 for a whole upload, 1 for bad usage, 2 for a file that could not be opened or
 * written and 3 for a failed upload.
 */
#include "uploader/brestol.h"

#include <cstdio>
#include <string>

#include "link/clock_ops.h"
#include "link/cp290.h"
#include "link/event_table.h"
#include "link/help_box.h"
#include "link/link.h"
#include "link/options.h"
#include "pc/output_file.h"
#include "pc/pc.h"

namespace brestol {
namespace {

void print_help() {
  pc::printf("\n");
  x10::help_box(
      std::string("BRESTOL v") + kVersion +
          ", Event upload utility for the X10 Powerhouse",
      {
          {0, "Usage: BRESTOL <-c com_port> <-q> event_filename"},
          {15, "-c : Specify COM port to use. (Default is 1)"},
          {15, "-q : Run quietly.  No display of dots as events are received."},
          {3,
           "event_filename : File to be created by this program.  The file will be in"},
          {20, "a format suitable for download by KORVAND.  BE CAREFUL!"},
          {20, "If this file already exists, it will be destroyed."},
      });
}

// The sink may be empty: table_text passes nullptr, and the checksum message comes here even when
// quiet is set.
void show(const TextSink& screen, std::string_view text) {
  if (screen) screen(text);
}

// Request 4 read for the base house code: the clock reading's checks (the
// bytes sum to the checksum, a report beside the reply is told apart), and
// the base house code byte must be a house. 1 with base set, else 0.
int read_base_house_code(uint8_t& base) {
  int hours = 0, minutes = 0, day = 0, house = 0;
  // The clock reading follows a house.
  x10::request_follows(
      [&house] { return house_character(static_cast<uint8_t>(house)) != '?'; });
  // The lambda above holds house by reference because it is still 0 there; this call fills it in.
  // The hours, minutes and day read here are dropped, and upload reads the clock again for the
  // header.
  if (x10::read_cp290_clock(hours, minutes, day, &house) < 0) return 0;
  if (house_character(static_cast<uint8_t>(house)) == '?') return 0;
  base = static_cast<uint8_t>(house);
  return 1;
}

// A failed upload leaves a file that was at the name as it was; its own
// text goes beside it, and standard error says where.
void keep_failed_upload(pc::OutputFile& out, const std::string& name) {
  std::string kept = out.abandon();
  if (!out.existed()) return;
  pc::report("'" + name + "' is left as it was; " +
             (kept.empty() ? "the failed upload could not be kept"
                           : "the failed upload is in '" + kept + "'"));
}

// The upload proper, into the created file; its result is the exit code.
int upload(EventFileWriter& file, bool quiet) {
  // Text for the screen is in code page 437, so the \xFA shown for each event is a centred dot.
  const TextSink screen = [](std::string_view text) { pc::write_cp437(text); };
  // The header is written piece by piece as readings succeed, so a failed upload holds the PC's
  // date followed by the error text.
  file.header_date(pc::local_time(pc::time_seconds()));

  uint8_t base = 0;
  if (!read_base_house_code(base)) {
    const char* message = "\n\n**  Error during upload of base house code.\n";
    file.text(message);
    pc::write(message);
    return 3;
  }
  int hours = 0, minutes = 0, day = 0;
  x10::request_follows();  // the table
  if (x10::read_cp290_clock(hours, minutes, day) < 0) {
    const char* message = "\n\n**  Error during upload of X10 Time.\n";
    file.text(message);
    pc::write(message);
    return 3;
  }
  file.header_clock(hours, minutes, day);
  if (!quiet) pc::write("Receiving timer events");
  file.base_line(base);

  x10::send_request(x10::kUploadEventTable);
  x10::wait_for_sync();  // not judged: the status byte decides
  return receive_event_table([] { return x10::receive_byte(); }, file, screen,
                             quiet);
}

}  // namespace

int receive_event_table(const ReadByte& read, EventFileWriter& file,
                        const TextSink& screen, bool quiet) {
  int event_count = 0;
  x10::EventTable table;
  x10::TableHooks hooks;
  hooks.accept_status = [](int status) { return status == 1; };
  // Runs while the table is still being read, so records are already in the file before the
  // checksum is judged. Only an entry value of 1 is counted and written.
  hooks.on_entry = [&](int slot, int entry) {
    if (entry != 1) return;
    ++event_count;
    if (!quiet) show(screen, "\xFA");
    file.record(table.events[slot]);
  };
  x10::TableRead outcome = x10::read_table_reply(read, table, hooks);
  if (outcome == x10::TableRead::no_status ||
      outcome == x10::TableRead::status_refused) {
    file.text("\n\n** Bad status from event upload.\n");
    return 3;
  }

  // From here a bad outcome no longer returns early: the records stay, the checksum message
  // follows them, and the event count is still written last.
  int result = 0;
  if (outcome != x10::TableRead::whole) {
    char message[96];
    std::snprintf(
        message, sizeof message,
        "\n\n** Bad checksum at end of event upload.  Received: %d, calc %d.\n",
        table.checksum, table.sum);
    file.text(message);
    show(screen, message);
    result = 3;
  }
  const std::string received =
      std::to_string(event_count) + " events received.\n";
  // Quiet silences the screen only. After 12 events the file still ends with "* 12 events
  // received."
  if (!quiet) show(screen, "\n" + received);
  file.text("\n* " + received);
  return result;
}

std::string table_text(const uint8_t* reply, std::size_t size, int* result) {
  std::string text;
  EventFileWriter file([&text](std::string_view piece) { text.append(piece); });
  std::size_t next = 0;
  // Past the last byte the reader returns -1 instead of running off the buffer; with size 2 the
  // third call gives -1.
  int code = receive_event_table(
      [&] { return next < size ? reply[next++] : -1; }, file, nullptr, true);
  if (result) *result = code;
  return text;
}

int brestol_run(const std::vector<std::string>& args) {
  if (x10::help_or_version(args, "brestol", kVersion, print_help,
                           x10::NoArguments::help))
    return 0;

  int port = 0;
  bool quiet = false;
  int first =
      x10::read_options(args, "BRESTOL", port, [&](char letter, std::size_t&) {
        if (letter == 'q') quiet = true;
        return true;
      });
  if (first < 0) return 1;
  if (static_cast<std::size_t>(first) >= args.size()) {
    pc::printf("No file name specified.  Enter BRESTOL ? for help.\n");
    return 1;
  }
  const std::string& name = args[static_cast<std::size_t>(first)];
  x10::warn_late_options(args, static_cast<std::size_t>(first) + 1,
                         "after the file name is ignored");

  x10::open_link(port, 0, x10::kReplyTimeout);
  int exit_code = 0;
  pc::OutputFile out;
  if (!out.open(name)) {
    pc::printf("Open of '%s' failed - no upload from Powerhouse.\n",
               name.c_str());
    exit_code = 2;
  } else {
    EventFileWriter file([&out](std::string_view text) { out.write(text); });
    // Control-Break leaves upload as an exception, so the partial text is put aside here before
    // the exception goes on to the caller.
    try {
      exit_code = upload(file, quiet);
    } catch (const pc::ProgramExit&) {
      keep_failed_upload(out, name);  // a quit at Control-Break
      throw;
    }
    const bool complete = exit_code == 0;
    // Only a complete upload is committed under the name. After a failed one this just checks that
    // its text was written; a write error turns code 3 into 2.
    if (!(complete ? out.commit() : out.good())) {
      pc::printf("Write of '%s' failed - the file is not complete.\n",
                 name.c_str());
      exit_code = 2;
    }
    // Also reached when the upload was whole but commit failed, since exit_code is then 2.
    if (exit_code != 0) keep_failed_upload(out, name);
  }
  x10::close_link();
  return exit_code;
}

}  // namespace brestol
