#include "download/interpreter.h"

#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "download/events.h"
#include "download/line_error.h"
#include "download/run_state.h"
#include "download/sun_times.h"
#include "download/symbols.h"
#include "download/text_source.h"
#include "download/time_values.h"
#include "link/blanks.h"
#include "link/clock_text.h"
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

// Keywords whose argument is the next token.
enum class Keyword {
  none,
  units,
  level,
  house,
  base,
  define,
  include,
  input,
  if_,
  while_,
  latitude,
  longitude,
  fuzzy,
  beep,
  exit,
  event_limit,
};

enum class Operator {
  greater,
  less,
  equal,
  text_equal,
  not_equal,
  text_not_equal
};

// A comparison waiting for its right operand. The first one of a condition
// pushes a level; each further one (continues) combines into that level.
struct Condition {
  Operator op;
  bool continues;
};

// What the next token is taken as: a keyword's argument or a comparison's
// right operand; Keyword::none for neither.
using Pending = std::variant<Keyword, Condition>;

template <typename T>
struct Word {
  const char* text;
  T value;
};

// clang-format off
constexpr Word<Keyword> kKeywords[] = {
    {"units", Keyword::units},         {"unit", Keyword::units},
    {"level", Keyword::level},         {"house", Keyword::house},
    {"base", Keyword::base},           {"define", Keyword::define},
    {"include", Keyword::include},     {"input", Keyword::input},
    {"if", Keyword::if_},              {"while", Keyword::while_},
    {"latitude", Keyword::latitude},   {"longitude", Keyword::longitude},
    {"fuzzy", Keyword::fuzzy},         {"beep", Keyword::beep},
    {"exit", Keyword::exit},           {"event_limit", Keyword::event_limit},
};
// clang-format on

// clang-format off
constexpr Word<Operator> kOperators[] = {
    {">", Operator::greater},     {"<", Operator::less},
    {"=", Operator::equal},       {"==", Operator::text_equal},
    {"!=", Operator::not_equal},  {"!==", Operator::text_not_equal},
};
// clang-format on

// The value of token in table, or none.
template <typename T, std::size_t N>
std::optional<T> look_up(const Word<T> (&table)[N], const char* token) {
  for (const Word<T>& word : table) {
    if (x10::words_equal(token, word.text)) return word.value;
  }
  return std::nullopt;
}

// A comparison with its right side missing: false, but true for the two
// "differs" operators.
int16_t missing_right_value(Operator op) {
  return (op == Operator::not_equal || op == Operator::text_not_equal) ? 1 : 0;
}

bool compare(Operator op, const char* left, const char* right) {
  switch (op) {
    case Operator::greater: return compare_values(left, right) > 0;
    case Operator::less: return compare_values(left, right) < 0;
    case Operator::equal: return compare_values(left, right) == 0;
    case Operator::not_equal: return compare_values(left, right) != 0;
    case Operator::text_equal: return x10::words_equal(left, right);
    case Operator::text_not_equal: return !x10::words_equal(left, right);
  }
  return false;
}

// "=" and "==" widen an alternative (OR); the others narrow (AND).
int16_t combine(Operator op, int16_t value, bool result) {
  if (op == Operator::equal || op == Operator::text_equal) {
    return static_cast<int16_t>(value || result);
  }
  return static_cast<int16_t>(value && result);
}

// Copies at most kTokenLength characters; a longer text is cut there.
void copy_cut(char* target, const char* source) {
  std::size_t n = std::strlen(source);
  if (n > static_cast<std::size_t>(kTokenLength)) n = kTokenLength;
  std::memcpy(target, source, n);
  target[n] = '\0';
}

// A source read as DOS text: at most 254 characters a read, CR before LF
// dropped, Ctrl-Z ends the file. A NUL byte is kept as a blank and noted, so
// that the line's text does not end there. Positions are byte offsets for
// repositioning.
class DosTextReader {
 public:
  explicit DosTextReader(TextSource& source) : source_(source) {}

  long position() const { return source_.position(); }
  // line_ends: the line ends before offset.
  void reposition(long offset, int line_ends) {
    source_.reposition(offset);
    ended_ = false;
    line_ends_ = line_ends;
    ended_line_ = false;
    cut_ = false;
  }
  // Line ends read so far; whether the last read ended at one.
  int line_ends() const { return line_ends_; }
  bool ended_line() const { return ended_line_; }

  // buffer: kLineSize bytes. false at the end of the file.
  bool read_line(char* buffer) {
    if (ended_) return false;
    had_nul_ = false;
    ended_line_ = false;
    std::size_t n = 0;
    while (n < kDosLineLength) {
      int c = source_.next_byte();
      if (c < 0) break;
      if (c == kCtrlZ) {
        ended_ = true;
        break;
      }
      if (c == '\0') {
        had_nul_ = true;
        c = ' ';
      }
      if (c == '\r') {
        long after = source_.position();
        int next = source_.next_byte();
        if (next == '\n') {
          c = '\n';
        } else if (next >= 0) {
          source_.reposition(after);
        }
      }
      buffer[n++] = static_cast<char>(c);
      if (c == '\n') {
        ++line_ends_;
        ended_line_ = true;
        break;
      }
    }
    buffer[n] = '\0';
    cut_ = n == kDosLineLength && buffer[n - 1] != '\n';
    return n > 0;
  }
  // Whether the last read ended at the length of a read, inside a line.
  bool cut() const { return cut_; }
  // Whether the last line read held a NUL byte.
  bool had_nul() const { return had_nul_; }

 private:
  TextSource& source_;
  bool ended_ = false;
  bool had_nul_ = false;
  int line_ends_ = 0;
  bool ended_line_ = false;
  bool cut_ = false;
};

struct Level {
  int16_t value = 0;
  long loop_position = 0;
  bool loop = false;       // pushed by while: endwhile returns to loop_position
  int loop_line_ends = 0;  // line ends before loop_position
  int line = 0;            // where the if or while stands
  bool opened_by_while = false;
};

// Everything one call of interpret_file owns; an included file has its own.
struct FileState {
  FileState(TextSource& source, int nesting, std::string_view file_name)
      : reader(source), include_depth(nesting), name(file_name) {}

  DosTextReader reader;
  int include_depth;
  std::string name;
  // The line the last read is part of (1 the first), for warnings, and the
  // line ends before line_start - 1, where a loop begun on it returns.
  int line_number = 0;
  int loop_line_ends = 0;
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
  Pending pending = Keyword::none;
  bool time_expected = false;
  // The loop of the next level pushed, set when while (or if) takes its
  // left operand.
  bool next_loop = false;
  long next_loop_position = 0;
  int next_loop_line_ends = 0;
  bool next_opened_by_while = false;
  EventLine event;

  Level& innermost() { return levels[depth - 1]; }
  bool active() { return depth == 0 || innermost().value > 0; }
  // The pending keyword, none while a comparison is pending.
  Keyword keyword() const {
    const Keyword* k = std::get_if<Keyword>(&pending);
    return k ? *k : Keyword::none;
  }
  const Condition* condition() const {
    return std::get_if<Condition>(&pending);
  }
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
  level.loop_line_ends = s.next_loop_line_ends;
  level.line = s.line_number;
  level.opened_by_while = s.next_opened_by_while;
  s.next_loop = false;
  return true;
}

// Extension: a line taken as written although it does not do what it seems
// to is named on standard error, "FILE:LINE: what".
void warn(const FileState& s, const std::string& what) {
  pc::report(s.name + ":" + std::to_string(s.line_number) + ": " + what);
}

enum class Step { next, end_line, finish };

struct Outcome {
  Step step;
  int result;
};

constexpr Outcome kNext{Step::next, 0};

// Structure words: else, endwhile, endif, include, and if and while in a
// skipped branch.

// else, endwhile and endif act wherever they stand, in skipped branches and
// in define lines too. false for any other token.
bool block_word(FileState& s, const char* t) {
  if (x10::words_equal(t, "else")) {
    if (s.depth > 0) {
      Level& level = s.innermost();
      level.value = static_cast<int16_t>(level.value > 0 ? 0 : level.value + 1);
    }
    return true;
  }
  if (x10::words_equal(t, "endwhile")) {
    if (s.depth > 0) {
      Level& level = s.innermost();
      // An active level opened by if has no loop: endwhile only closes it.
      // A while on a file's first line returns to the start of the file.
      if (level.value > 0 && level.loop) {
        s.reader.reposition(level.loop_position < 0 ? 0 : level.loop_position,
                            level.loop_line_ends);
      }
      --s.depth;
    }
    return true;
  }
  if (x10::words_equal(t, "endif")) {
    if (s.depth > 0) --s.depth;
    return true;
  }
  return false;
}

// In a skipped branch only if and while count: each opens a level that is
// skipped too.
Outcome skipped_token(FileState& s, const char* t) {
  if (x10::words_equal(t, "if") || x10::words_equal(t, "while")) {
    s.next_loop = false;
    s.next_opened_by_while = x10::words_equal(t, "while");
    push_level(s, s.innermost().value - 1);
  }
  return kNext;
}

Outcome include_file(FileState& s, const char* name) {
  if (s.include_depth >= kMaxIncludeDepth) {
    report_line_error(
        s.raw, "Include files nested too deeply; file not included.", name);
    return kNext;
  }
  // Closed also when a quit at Control-Break unwinds through here.
  std::unique_ptr<TextSource> file = open_text_source(name);
  if (!file) {
    report_line_error(s.raw, "Open of specified file failed.", name);
    return kNext;
  }
  if (debug_output()) pc::printf("\n-->Including file %s\n", name);
  int result = interpret_file(*file, s.include_depth + 1, name);
  if (debug_output()) pc::printf("\n<--Returning from %s\n", name);
  file.reset();
  if (result != 0 && result != 4) return {Step::finish, result};
  return kNext;
}

// Conditions: the operands of if and while and of their comparisons.

// The token after if or while: the left operand, kept for the comparisons.
Outcome left_operand(FileState& s, const char* t, bool loop) {
  s.next_loop = loop;
  s.next_loop_position = s.line_start - 1;
  s.next_loop_line_ends = s.next_loop_position < 0 ? 0 : s.loop_line_ends;
  s.next_opened_by_while = loop;
  s.pending = Keyword::none;
  if (std::optional<Operator> op =
          look_up(kOperators, t)) {  // the left operand is missing
    push_level(s, missing_right_value(*op));
    return {Step::end_line, 0};
  }
  if (s.depth >= kConditionLevels) {
    // No level can be stored, so its comparisons are not made either.
    report_line_error(s.raw, "IF or WHILE statement nesting too deep.", "");
    return {Step::end_line, 0};
  }
  copy_cut(s.left, t);
  return kNext;
}

// The first right operand: the comparison's result opens the level.
Outcome right_operand(FileState& s, const char* t, Operator op) {
  if (push_level(s, compare(op, s.left, t))) {
    s.pending = Condition{op, true};
  } else {
    s.pending = Keyword::none;
  }
  return kNext;
}

// Each further right operand combines into the level.
Outcome further_operand(FileState& s, const char* t, Operator op) {
  // An endif or endwhile earlier on the line may have closed every level:
  // with none left to combine into, the token is dropped.
  if (s.depth == 0) return kNext;
  Level& level = s.innermost();
  level.value = combine(op, level.value, compare(op, s.left, t));
  return kNext;
}

// Statements.

// The tokens after define: the macro's name, then its definition.
Outcome define_word(FileState& s, const char* t) {
  if (!s.define_named) {
    s.define_named = true;
    copy_cut(s.define_name, t);
    macro_insert(run_state.macros, s.define_name);
  } else {
    macro_append(run_state.macros, s.define_name, t);
  }
  return kNext;
}

// A keyword or an operator: the next token is its argument. false for any
// other token.
bool starts_argument(FileState& s, const char* t) {
  if (std::optional<Keyword> keyword = look_up(kKeywords, t)) {
    s.pending = *keyword;
    return true;
  }
  if (std::optional<Operator> op = look_up(kOperators, t)) {
    s.pending = Condition{*op, false};
    return true;
  }
  return false;
}

// The statements without an argument; false for any other token.
bool statement_word(const char* t) {
  if (x10::words_equal(t, "debug_on")) {
    run_state.debug_state = static_cast<int16_t>(run_state.debug_state | 1);
  } else if (x10::words_equal(t, "debug_off")) {
    run_state.debug_state = static_cast<int16_t>(run_state.debug_state & 0xF0);
  } else if (x10::words_equal(t, "eval_on")) {
    if (run_state.eval_mode != 1) run_state.eval_mode = 2;
  } else if (x10::words_equal(t, "eval_off")) {
    run_state.eval_mode = 0;
  } else {
    return false;
  }
  return true;
}

// The token's house letter, 'A' to 'P', becomes code; another is reported
// with refusal and leaves code as it was. The debug line follows either way.
void set_house_code(FileState& s, const char* t, int16_t& code,
                    const char* name, const char* refusal) {
  int house = x10::house_index(static_cast<unsigned char>(t[0]));
  if (house < 0 || house > 15) {
    report_line_error(s.raw, refusal, t);
    std::string word(name);
    word[0] = static_cast<char>(word[0] - 'A' + 'a');
    warn(s, word + " " + t + " is not A to P: " + word + " " +
                char('A' + code) + " stays");
  } else {
    code = static_cast<int16_t>(house);
  }
  if (debug_output()) pc::printf(" %s code changed to %d\n", name, code);
}

// The token as the argument of the pending statement keyword; without one,
// an unknown word.
Outcome statement_argument(FileState& s, const char* t) {
  Keyword keyword = s.keyword();
  switch (keyword) {
    case Keyword::house:
      s.pending = Keyword::none;
      set_house_code(
          s, t, run_state.current_house_code, "House",
          "The house code must be between 'A' and 'P', house not set.");
      break;
    case Keyword::base:
      if (run_state.append_mode) {
        report_line_error(s.raw, "APPEND MODE: This line is ignored.", "");
        break;
      }
      s.pending = Keyword::none;
      if (!run_state.base_pending) {
        report_line_error(
            s.raw,
            "Base code not changed.  Only valid before event specifications.",
            "");
        break;
      }
      set_house_code(
          s, t, run_state.base_house_code, "Base",
          "The base code must be between 'A' and 'P', base house not set.");
      break;
    case Keyword::event_limit: {
      int limit = x10::read_decimal(t);
      if (limit > 128 || limit < 1) {
        report_line_error(s.raw, "Bad value after 'EVENT_LIMIT'.  Set to 128.",
                          t);
        limit = 128;
      }
      run_state.event_limit = static_cast<int16_t>(limit);
      break;
    }
    case Keyword::exit: {
      if (debug_output()) pc::printf("Exiting KORVAND due to EXIT command.\n");
      // An exit status is one byte: a value past it ends with 255, so that
      // a failure (256, 512) does not read as success.
      int value = x10::read_decimal(t);
      return {Step::finish, value >= 0 && value <= 255 ? value : 255};
    }
    case Keyword::input: {
      s.pending = Keyword::none;
      // End of input reads as an empty reply.
      if (!pc::dos_read_line(s.define_name, sizeof s.define_name))
        s.define_name[0] = '\0';
      macro_insert(run_state.macros, t);
      if (s.define_name[0]) macro_append(run_state.macros, t, s.define_name);
      break;
    }
    case Keyword::fuzzy:
      s.pending = Keyword::none;
      run_state.fuzzy_length = x10::read_decimal(t);
      break;
    case Keyword::latitude:
    case Keyword::longitude:
      set_sun_coordinate(keyword == Keyword::latitude ? Coordinate::latitude
                                                      : Coordinate::longitude,
                         run_state.latitude, run_state.longitude,
                         run_state.macros, s.line, t);
      s.pending = Keyword::none;
      break;
    case Keyword::beep:
      x10::beep(static_cast<uint16_t>(x10::read_decimal(t)), 10);
      break;
    default:
      report_line_error(
          s.raw, "Unrecognized keyword or unmatched parameter ignored.", t);
      break;
  }
  return kNext;
}

// Event words.

// The token after a function word: the time of its pair.
Outcome event_time(FileState& s, const char* t) {
  s.time_expected = false;
  switch (complete_pair(s.event, t)) {
    case PairResult::invalid_time:
      report_line_error(s.raw, "Invalid time on this line.", t);
      return {Step::end_line, 0};
    case PairResult::line_full:
      report_line_error(s.raw, "Event limit reached for this line.", "");
      break;
    case PairResult::complete: break;
  }
  return kNext;
}

// The words of an event line: functions, modes, days, repetition, units and
// fill. false for any other token.
bool event_word(FileState& s, const char* t) {
  if (int function = function_code(t)) {
    start_pair(s.event, function);
    s.time_expected = true;
  } else if (int mode = mode_code(t); mode >= 0) {
    s.event.mode = static_cast<int16_t>(mode);
  } else if (int day = x10::parse_day_name(t)) {
    s.event.days = static_cast<int16_t>(s.event.days | day);
  } else if (x10::words_equal(t, "everyday")) {
    s.event.days = x10::kEveryDay;
  } else if (x10::words_equal(t, "weekdays")) {
    s.event.days = static_cast<int16_t>(s.event.days | x10::kWeekdays);
  } else if (x10::words_equal(t, "rep")) {
    ++s.event.repeat_count;
  } else if (x10::words_equal(t, "allunits")) {
    s.event.units = 0xFFFF;
  } else if (x10::words_equal(t, "fill")) {
    fill_line(s.event);
    return true;  // a pending keyword still takes the next token
  } else {
    return false;
  }
  s.pending = Keyword::none;
  return true;
}

// The token as the argument of units or level; false for another keyword.
bool event_argument(FileState& s, const char* t) {
  switch (s.keyword()) {
    case Keyword::units:  // each further token is a unit too
      add_unit(s.event, t, s.raw);
      return true;
    case Keyword::level:
      s.pending = Keyword::none;
      set_level(s.event, t, s.raw);
      if (t[0] >= '0' && t[0] <= '9' && !x10::plain_decimal(t, s.event.level))
        warn(s, std::string("level ") + t + " is sent as " +
                    std::to_string(s.event.level));
      return true;
    default: return false;
  }
}

// The fixed order in which a token is tried: the time of an event pair, the
// words that close levels, a condition's further operands, a skipped branch,
// the operands of if and while and of a first comparison, define and include,
// then keywords, event words, statements and keyword arguments.
Outcome handle_token(FileState& s) {
  const char* t = s.token;
  if (s.time_expected) return event_time(s, t);
  if (block_word(s, t)) return kNext;
  const Condition* condition = s.condition();
  if (condition && condition->continues)
    return further_operand(s, t, condition->op);
  if (!s.active()) return skipped_token(s, t);
  Keyword keyword = s.keyword();
  if (keyword == Keyword::if_ || keyword == Keyword::while_) {
    return left_operand(s, t, keyword == Keyword::while_);
  }
  if (condition) return right_operand(s, t, condition->op);
  if (keyword == Keyword::define) return define_word(s, t);
  if (keyword == Keyword::include) return include_file(s, t);
  if (starts_argument(s, t) || event_word(s, t) || statement_word(t) ||
      event_argument(s, t)) {
    return kNext;
  }
  return statement_argument(s, t);
}

// Timer events of the normal and security modes fire only on their days.
bool never_fires(const EventLine& event) {
  return event.pair_count > 0 && event.units != 0 && event.days == 0 &&
         (event.mode == x10::kNormal || event.mode == x10::kSecurity);
}

void warn_open_levels(FileState& s) {
  for (int i = s.depth - 1; i >= 0; --i) {
    s.line_number = s.levels[i].line;
    warn(s, s.levels[i].opened_by_while
                ? "while without endwhile at the end of the file"
                : "if without endif at the end of the file");
  }
}

}  // namespace

int interpret_file(TextSource& source, int include_depth,
                   std::string_view name) {
  FileState s(source, include_depth, name);
  for (;;) {
    pc::check_break();
    s.line_start = s.reader.position();
    int line_ends = s.reader.line_ends();
    bool after_line_end = s.reader.ended_line();
    bool tail = s.reader.cut();
    if (!s.reader.read_line(s.line)) {
      warn_open_levels(s);
      return run_state.run_status;
    }

    // A comparison left without its right operand belongs to the line before.
    if (const Condition* c = s.condition(); c && !c->continues) {
      push_level(s, missing_right_value(c->op));
    }
    s.line_number = line_ends + 1;
    s.loop_line_ends = line_ends - (after_line_end ? 1 : 0);
    s.pending = Keyword::none;
    s.define_name[0] = '\0';
    s.define_named = false;
    s.time_expected = false;
    s.event.reset();

    if (s.line_start == 0 && std::strncmp(s.line, "\xEF\xBB\xBF", 3) == 0)
      warn(s, "a byte-order mark starts the line");
    if (tail && s.line[0] != '\n')
      warn(s, "the line is longer than " + std::to_string(kDosLineLength) +
                  " characters: the rest is read as a line of its own");
    if (s.reader.had_nul()) {
      // Not a text line: none of it is taken, rather than a part of it.
      s.line[std::strcspn(s.line, "\n")] = '\0';
      report_line_error(
          s.line, "NUL character in this line.  This line is ignored.", "");
      continue;
    }
    process_symbols(s.line, s.raw, run_state.macros, s.active() ? 1 : 0);

    const char* p = s.line;
    while (*p) {
      while (x10::is_white_space(*p)) ++p;
      if (!*p) break;
      std::size_t n = 0;
      while (p[n] && !x10::is_white_space(p[n])) ++n;
      // Longer runs are cut to the token buffer; the rest of the run is dropped.
      std::size_t kept =
          n > static_cast<std::size_t>(kTokenLength) ? kTokenLength : n;
      std::memcpy(s.token, p, kept);
      s.token[kept] = '\0';
      p += n;
      Outcome outcome = handle_token(s);
      if (outcome.step == Step::finish) return outcome.result;
      if (outcome.step == Step::end_line) break;
    }

    if (never_fires(s.event))
      warn(
          s,
          "no day word (everyday, weekdays, mon to sun): the event never fires");
    if (download_event_line(s.event, s.raw, s.line) == 3) return 3;
  }
}

}  // namespace korvand
