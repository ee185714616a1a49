#include "download/interpreter.h"

#include <cstring>
#include <memory>

#include "download/events.h"
#include "download/settings.h"
#include "download/sun_times.h"
#include "download/symbols.h"
#include "download/time_values.h"
#include "link/clock_ops.h"
#include "link/cp290.h"
#include "link/console.h"
#include "link/decimal.h"
#include "link/words.h"
#include "pc/pc.h"

namespace korvand {
namespace {

constexpr std::size_t kDosLineLength = 254;  // characters per read
constexpr int kCtrlZ = 0x1A;
constexpr std::size_t kInputBufferSize = 128;

// What the next token is taken as: a keyword's argument, a comparison
// operator's right operand, or a continuation of a comparison.
enum class Pending {
  none, units, level, house, base, define, include, input, if_, while_,
  greater, less, equal, text_equal, not_equal, text_not_equal,
  latitude, longitude, fuzzy, beep, exit, event_limit,
  more_greater, more_less, more_equal, more_text_equal, more_not_equal,
  more_text_not_equal,
};

struct Keyword {
  const char* text;
  Pending pending;
};

constexpr Keyword kKeywords[] = {
    {"units", Pending::units},         {"unit", Pending::units},
    {"level", Pending::level},         {"house", Pending::house},
    {"base", Pending::base},           {"define", Pending::define},
    {"include", Pending::include},     {"input", Pending::input},
    {"if", Pending::if_},              {"while", Pending::while_},
    {">", Pending::greater},           {"<", Pending::less},
    {"=", Pending::equal},             {"==", Pending::text_equal},
    {"!=", Pending::not_equal},        {"!==", Pending::text_not_equal},
    {"latitude", Pending::latitude},   {"longitude", Pending::longitude},
    {"fuzzy", Pending::fuzzy},         {"beep", Pending::beep},
    {"exit", Pending::exit},           {"event_limit", Pending::event_limit},
};

Pending classify_keyword(const char* token) {
  for (const Keyword& k : kKeywords) {
    if (x10::words_equal(token, k.text)) return k.pending;
  }
  return Pending::none;
}

bool is_operator(Pending p) { return p >= Pending::greater && p <= Pending::text_not_equal; }
bool is_continuation(Pending p) {
  return p >= Pending::more_greater && p <= Pending::more_text_not_equal;
}
Pending continuation_of(Pending op) {
  return static_cast<Pending>(static_cast<int>(op) - static_cast<int>(Pending::greater) +
                              static_cast<int>(Pending::more_greater));
}
// A comparison with its right side missing: false, but true for the two
// "differs" operators.
int16_t missing_right_value(Pending op) {
  return (op == Pending::not_equal || op == Pending::text_not_equal) ? 1 : 0;
}

bool compare(Pending op, const char* left, const char* right) {
  switch (op) {
    case Pending::greater: case Pending::more_greater:
      return compare_values(left, right) > 0;
    case Pending::less: case Pending::more_less:
      return compare_values(left, right) < 0;
    case Pending::equal: case Pending::more_equal:
      return compare_values(left, right) == 0;
    case Pending::not_equal: case Pending::more_not_equal:
      return compare_values(left, right) != 0;
    case Pending::text_equal: case Pending::more_text_equal:
      return x10::words_equal(left, right);
    case Pending::text_not_equal: case Pending::more_text_not_equal:
      return !x10::words_equal(left, right);
    default:
      return false;
  }
}

// "=" and "==" widen an alternative (OR); the others narrow (AND).
int16_t combine(Pending more, int16_t value, bool result) {
  if (more == Pending::more_equal || more == Pending::more_text_equal) {
    return static_cast<int16_t>(value || result);
  }
  return static_cast<int16_t>(value && result);
}

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Copies at most kTokenLength characters; a longer text is cut there.
void copy_cut(char* target, const char* source) {
  std::size_t n = std::strlen(source);
  if (n > static_cast<std::size_t>(kTokenLength)) n = kTokenLength;
  std::memcpy(target, source, n);
  target[n] = '\0';
}

// A file read as DOS text: at most 254 characters a read, CR before LF
// dropped, Ctrl-Z ends the file. Positions are byte offsets for repositioning.
class DosTextReader {
 public:
  explicit DosTextReader(std::FILE* file) : file_(file) {}

  long position() const { return std::ftell(file_); }
  void reposition(long offset) {
    std::fseek(file_, offset, SEEK_SET);
    ended_ = false;
  }

  // buffer: kLineSize bytes. false at the end of the file.
  bool read_line(char* buffer) {
    if (ended_) return false;
    std::size_t n = 0;
    while (n < kDosLineLength) {
      int c = std::getc(file_);
      if (c == EOF) break;
      if (c == kCtrlZ) {
        ended_ = true;
        break;
      }
      if (c == '\r') {
        int next = std::getc(file_);
        if (next == '\n') {
          c = '\n';
        } else if (next != EOF) {
          std::ungetc(next, file_);
        }
      }
      buffer[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n > 0;
  }

 private:
  std::FILE* file_;
  bool ended_ = false;
};

struct Level {
  int16_t value = 0;
  long loop_position = 0;
  bool loop = false;  // pushed by while: endwhile returns to loop_position
};

// Everything one call of interpret_file owns; an included file has its own.
struct FileState {
  FileState(std::FILE* file, int nesting) : reader(file), include_depth(nesting) {}

  DosTextReader reader;
  int include_depth;
  char line[kLineSize] = {};
  char raw[kLineSize] = {};
  char token[kTokenLength + 1] = {};
  char left[kTokenLength + 1] = {};
  // The define name; also receives the reply of input.
  char define_name[kInputBufferSize] = {};
  // The first token after define names the macro, even when an input earlier
  // on the line has left its reply in define_name.
  bool define_named = false;
  long line_start = 0;
  Level levels[kConditionLevels];
  int depth = 0;
  Pending pending = Pending::none;
  bool time_expected = false;
  // The loop of the next level pushed, set when while (or if) takes its
  // left operand.
  bool next_loop = false;
  long next_loop_position = 0;
  EventLine event;

  Level& innermost() { return levels[depth - 1]; }
  bool active() { return depth == 0 || innermost().value > 0; }
};

// Never a 65th level: a level that does not fit is reported and not stored.
bool push_level(FileState& s, int value) {
  if (s.depth >= kConditionLevels) {
    report_line_error(s.raw, "IF or WHILE statement nesting too deep.", "");
    return false;
  }
  Level& level = s.levels[s.depth++];
  level.value = static_cast<int16_t>(value);
  level.loop = s.next_loop;
  level.loop_position = s.next_loop_position;
  s.next_loop = false;
  return true;
}

enum class Step { next, end_line, finish };

struct Outcome {
  Step step;
  int result;
};

Outcome include_file(FileState& s, const char* name) {
  if (s.include_depth >= kMaxIncludeDepth) {
    report_line_error(s.raw, "Include files nested too deeply; file not included.", name);
    return {Step::next, 0};
  }
  // Closed also when a quit at Control-Break unwinds through here.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_for_reading(name), std::fclose);
  if (!file) {
    report_line_error(s.raw, "Open of specified file failed.", name);
    return {Step::next, 0};
  }
  if (debug_output()) pc::printf("\n-->Including file %s\n", name);
  int result = interpret_file(file.get(), s.include_depth + 1);
  if (debug_output()) pc::printf("\n<--Returning from %s\n", name);
  file.reset();
  if (result != 0 && result != 4) return {Step::finish, result};
  return {Step::next, 0};
}

// The token as the argument of the pending keyword.
Outcome keyword_argument(FileState& s, char* t) {
  switch (s.pending) {
    case Pending::units:
      add_unit(s.event, t, s.raw);
      break;
    case Pending::level:
      s.pending = Pending::none;
      set_level(s.event, t, s.raw);
      break;
    case Pending::house: {
      s.pending = Pending::none;
      int house = x10::house_index(static_cast<unsigned char>(t[0]));
      if (house < 0 || house > 15) {
        report_line_error(s.raw, "The house code must be between 'A' and 'P', house not set.", t);
      } else {
        settings.current_house_code = static_cast<int16_t>(house);
      }
      if (debug_output()) pc::printf(" House code changed to %d\n", settings.current_house_code);
      break;
    }
    case Pending::base:
      if (settings.append_mode) {
        report_line_error(s.raw, "APPEND MODE: This line is ignored.", "");
        break;
      }
      s.pending = Pending::none;
      if (!settings.base_pending) {
        report_line_error(s.raw, "Base code not changed.  Only valid before event specifications.", "");
        break;
      }
      {
        int house = x10::house_index(static_cast<unsigned char>(t[0]));
        if (house < 0 || house > 15) {
          report_line_error(s.raw, "The base code must be between 'A' and 'P', base house not set.", t);
        } else {
          settings.base_house_code = static_cast<int16_t>(house);
        }
        // As for house: the line follows a refusal too.
        if (debug_output()) pc::printf(" Base code changed to %d\n", settings.base_house_code);
      }
      break;
    case Pending::event_limit: {
      int limit = x10::read_decimal(t);
      if (limit > 128 || limit < 1) {
        report_line_error(s.raw, "Bad value after 'EVENT_LIMIT'.  Set to 128.", t);
        limit = 128;
      }
      settings.event_limit = static_cast<int16_t>(limit);
      break;
    }
    case Pending::exit:
      if (debug_output()) pc::printf("Exiting KORVAND due to EXIT command.\n");
      return {Step::finish, x10::read_decimal(t)};
    case Pending::input: {
      s.pending = Pending::none;
      // End of input reads as an empty reply.
      if (!pc::dos_read_line(s.define_name, sizeof s.define_name)) s.define_name[0] = '\0';
      macro_insert(settings.macros, t);
      if (s.define_name[0]) macro_append(settings.macros, t, s.define_name);
      break;
    }
    case Pending::fuzzy:
      s.pending = Pending::none;
      settings.fuzzy_length = x10::read_decimal(t);
      break;
    case Pending::latitude:
    case Pending::longitude:
      set_sun_coordinate(s.pending == Pending::latitude ? Coordinate::latitude
                                                        : Coordinate::longitude,
                         settings.latitude, settings.longitude, settings.macros, s.line, t);
      s.pending = Pending::none;
      break;
    case Pending::beep:
      x10::beep(static_cast<uint16_t>(x10::read_decimal(t)), 10);
      break;
    default:
      report_line_error(s.raw, "Unrecognized keyword or unmatched parameter ignored.", t);
      break;
  }
  return {Step::next, 0};
}

Outcome handle_token(FileState& s) {
  char* t = s.token;

  if (s.time_expected) {
    s.time_expected = false;
    switch (complete_pair(s.event, t)) {
      case PairResult::invalid_time:
        report_line_error(s.raw, "Invalid time on this line.", t);
        return {Step::end_line, 0};
      case PairResult::line_full:
        report_line_error(s.raw, "Event limit reached for this line.", "");
        break;
      case PairResult::complete:
        break;
    }
    return {Step::next, 0};
  }

  // else, endwhile and endif act wherever they stand, in skipped branches
  // and in define lines too.
  if (x10::words_equal(t, "else")) {
    if (s.depth > 0) {
      Level& level = s.innermost();
      level.value = static_cast<int16_t>(level.value > 0 ? 0 : level.value + 1);
    }
    return {Step::next, 0};
  }
  if (x10::words_equal(t, "endwhile")) {
    if (s.depth > 0) {
      Level& level = s.innermost();
      // An active level opened by if has no loop: endwhile only closes it.
      // A while on a file's first line returns to the start of the file.
      if (level.value > 0 && level.loop) {
        s.reader.reposition(level.loop_position < 0 ? 0 : level.loop_position);
      }
      --s.depth;
    }
    return {Step::next, 0};
  }
  if (x10::words_equal(t, "endif")) {
    if (s.depth > 0) --s.depth;
    return {Step::next, 0};
  }

  if (is_continuation(s.pending)) {
    // An endif or endwhile earlier on the line may have closed every level:
    // with none left to combine into, the token is dropped.
    if (s.depth == 0) return {Step::next, 0};
    Level& level = s.innermost();
    level.value = combine(s.pending, level.value, compare(s.pending, s.left, t));
    return {Step::next, 0};
  }

  if (!s.active()) {
    if (x10::words_equal(t, "if") || x10::words_equal(t, "while")) {
      s.next_loop = false;
      push_level(s, s.innermost().value - 1);
    }
    return {Step::next, 0};
  }

  if (s.pending == Pending::if_ || s.pending == Pending::while_) {
    s.next_loop = s.pending == Pending::while_;
    s.next_loop_position = s.line_start - 1;
    s.pending = Pending::none;
    Pending op = classify_keyword(t);
    if (is_operator(op)) {  // the left operand is missing
      push_level(s, missing_right_value(op));
      return {Step::end_line, 0};
    }
    if (s.depth >= kConditionLevels) {
      // No level can be stored, so its comparisons are not made either.
      report_line_error(s.raw, "IF or WHILE statement nesting too deep.", "");
      return {Step::end_line, 0};
    }
    copy_cut(s.left, t);
    return {Step::next, 0};
  }

  if (is_operator(s.pending)) {
    Pending op = s.pending;
    s.pending = push_level(s, compare(op, s.left, t)) ? continuation_of(op) : Pending::none;
    return {Step::next, 0};
  }

  if (s.pending == Pending::define) {
    if (!s.define_named) {
      s.define_named = true;
      copy_cut(s.define_name, t);
      macro_insert(settings.macros, s.define_name);
    } else {
      macro_append(settings.macros, s.define_name, t);
    }
    return {Step::next, 0};
  }

  if (s.pending == Pending::include) return include_file(s, t);

  if (Pending keyword = classify_keyword(t); keyword != Pending::none) {
    s.pending = keyword;
    return {Step::next, 0};
  }

  if (int function = function_code(t)) {
    start_pair(s.event, function);
    s.time_expected = true;
    s.pending = Pending::none;
    return {Step::next, 0};
  }
  if (int mode = mode_code(t); mode >= 0) {
    s.event.mode = static_cast<int16_t>(mode);
    s.pending = Pending::none;
    return {Step::next, 0};
  }
  if (int day = x10::parse_day_name(t)) {
    s.event.days = static_cast<int16_t>(s.event.days | day);
    s.pending = Pending::none;
    return {Step::next, 0};
  }

  if (x10::words_equal(t, "everyday")) {
    s.event.days = x10::kEveryDay;
  } else if (x10::words_equal(t, "weekdays")) {
    s.event.days = static_cast<int16_t>(s.event.days | x10::kWeekdays);
  } else if (x10::words_equal(t, "rep")) {
    ++s.event.repeat_count;
  } else if (x10::words_equal(t, "allunits")) {
    s.event.units = 0xFFFF;
  } else if (x10::words_equal(t, "debug_on")) {
    settings.debug_state = static_cast<int16_t>(settings.debug_state | 1);
    return {Step::next, 0};
  } else if (x10::words_equal(t, "debug_off")) {
    settings.debug_state = static_cast<int16_t>(settings.debug_state & 0xF0);
    return {Step::next, 0};
  } else if (x10::words_equal(t, "fill")) {
    fill_line(s.event);
    return {Step::next, 0};
  } else if (x10::words_equal(t, "eval_on")) {
    if (settings.eval_mode != 1) settings.eval_mode = 2;
    return {Step::next, 0};
  } else if (x10::words_equal(t, "eval_off")) {
    settings.eval_mode = 0;
    return {Step::next, 0};
  } else {
    return keyword_argument(s, t);
  }
  s.pending = Pending::none;
  return {Step::next, 0};
}

}  // namespace

std::FILE* open_for_reading(const char* name) {
  std::FILE* file = std::fopen(name, "rb");
  if (file && std::fgetc(file) == EOF && std::ferror(file)) {
    std::fclose(file);
    return nullptr;
  }
  if (file) std::rewind(file);
  return file;
}

int interpret_file(std::FILE* file, int include_depth) {
  FileState s(file, include_depth);
  for (;;) {
    pc::check_break();
    s.line_start = s.reader.position();
    if (!s.reader.read_line(s.line)) return settings.run_status;

    if (is_operator(s.pending)) push_level(s, missing_right_value(s.pending));
    s.pending = Pending::none;
    s.define_name[0] = '\0';
    s.define_named = false;
    s.time_expected = false;
    s.event.reset();

    process_symbols(s.line, s.raw, settings.macros, s.active() ? 1 : 0);

    const char* p = s.line;
    while (*p) {
      while (is_white(*p)) ++p;
      if (!*p) break;
      std::size_t n = 0;
      while (p[n] && !is_white(p[n])) ++n;
      // Longer runs are cut to the token buffer; the rest of the run is dropped.
      std::size_t kept = n > static_cast<std::size_t>(kTokenLength) ? kTokenLength : n;
      std::memcpy(s.token, p, kept);
      s.token[kept] = '\0';
      p += n;
      Outcome outcome = handle_token(s);
      if (outcome.step == Step::finish) return outcome.result;
      if (outcome.step == Step::end_line) break;
    }

    if (download_event_line(s.event, s.raw, s.line) == 3) return 3;
  }
}

}  // namespace korvand
