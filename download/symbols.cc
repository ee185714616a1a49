#include "download/symbols.h"

#include <cstring>

#include "download/line_error.h"
#include "download/run_state.h"
#include "download/time_values.h"
#include "link/blanks.h"
#include "link/clock_text.h"
#include "link/words.h"
#include "pc/pc.h"

namespace korvand {

namespace {

// Sign spacing turns each sign into three characters; the spaced line is
// held here so a long line of already spaced arithmetic still fits. The
// token pass folds it back to at most 253 characters.
constexpr std::size_t kSpacedSize = 3 * kLineSize;
constexpr std::size_t kMaxOutput = 253;

// Copies src into dst (capacity size), cut to fit; returns the length.
std::size_t copy_bounded(char* dst, std::size_t size, const char* src,
                         std::size_t length) {
  if (length > size - 1) length = size - 1;
  std::memmove(dst, src, length);
  dst[length] = '\0';
  return length;
}

// A bounded text buffer for the pass output.
struct Text {
  char data[kLineSize] = {};
  std::size_t length = 0;

  void append(const char* s) {
    std::size_t n = std::strlen(s);
    if (n > sizeof data - 1 - length) n = sizeof data - 1 - length;
    std::memcpy(data + length, s, n);
    length += n;
    data[length] = '\0';
  }
  void assign(const Text& other) { *this = other; }
};

// The next token (a run of characters other than blanks and tabs) after
// *cursor, copied into token (kTokenSize bytes, cut to fit). Returns false
// when none is left; *cursor moves past the token.
bool next_token(const char*& cursor, char* token) {
  while (x10::is_blank(*cursor)) ++cursor;
  if (!*cursor) return false;
  const char* start = cursor;
  while (*cursor && !x10::is_blank(*cursor)) ++cursor;
  copy_bounded(token, kTokenSize, start, std::size_t(cursor - start));
  return true;
}

// Separators become blanks and comments end the line, outside quotes.
void strip_separators(char* line) {
  bool quoted = false;
  for (char* p = line; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    switch (*p) {
      case '\t':
      case '(':
      case ')':
      case ',':
      case '[':
      case ']':
      case '{':
      case '}': *p = ' '; break;
      case '*':
      case ';': *p = '\0'; return;
      default: break;
    }
  }
}

// Writes a print string from text, starting after its opening quote, up to
// the closing quote or the end; backslash-n writes a newline. Returns the
// position of the closing quote, or of the end.
const char* write_print_string(const char* text) {
  const char* p = text;
  const char* run = p;
  for (; *p && *p != '"'; ++p) {
    if (p[0] == '\\' && p[1] == 'n') {
      pc::write(std::string_view(run, std::size_t(p - run)));
      pc::write("\n");
      ++p;
      run = p + 1;
    }
  }
  pc::write(std::string_view(run, std::size_t(p - run)));
  return p;
}

// The print statement: true when the line is one (the caller empties it).
bool print_statement(const char* line, const MacroTable& table, int active) {
  const char* cursor = line;
  char token[kTokenSize];
  if (!next_token(cursor, token)) return false;
  macro_substitute(token, table);

  // Substituted first token, one blank, the rest of the line; cut at 255
  // characters when a long definition stands in front of a long line.
  char text[kLineSize];
  std::size_t length =
      copy_bounded(text, sizeof text, token, std::strlen(token));
  if (length < sizeof text - 1) {
    text[length++] = ' ';
    copy_bounded(text + length, sizeof text - length, cursor,
                 std::strlen(cursor));
  }

  // The first word is looked for as a token is, past leading blanks, so an
  // empty definition in front of "print" still makes a print statement.
  const char* item = text;
  if (!next_token(item, token) || !x10::words_equal(token, "print"))
    return false;
  if (!active) return true;

  while (true) {
    while (x10::is_blank(*item)) ++item;
    if (!*item) break;
    const char* start = item;
    const char* end = start;
    while (*end && !x10::is_blank(*end)) ++end;
    if (*start != '"') {
      copy_bounded(token, sizeof token, start, std::size_t(end - start));
      macro_substitute(token, table);
      pc::write(token);
      item = end;
      continue;
    }
    const char* close = write_print_string(start + 1);
    if (*close != '"') break;  // the string ran to the end of the line
    // A quote inside the item drops the rest of the item; one beyond it
    // ends the string there and the next item follows right after it.
    item = close < end ? end : close + 1;
  }
  return true;
}

// Every sign becomes blank, sign, blank, into spaced (kSpacedSize bytes).
void space_signs(const char* line, char* spaced) {
  std::size_t n = 0;
  for (const char* p = line; *p && n + 3 < kSpacedSize; ++p) {
    if (*p == '+' || *p == '-') {
      spaced[n++] = ' ';
      spaced[n++] = *p;
      spaced[n++] = ' ';
    } else {
      spaced[n++] = *p;
    }
  }
  spaced[n] = '\0';
}

enum class Keyword { none, define, input, random };

Keyword classify(const char* token) {
  if (x10::words_equal(token, "define")) return Keyword::define;
  if (x10::words_equal(token, "input")) return Keyword::input;
  if (x10::words_equal(token, "random")) return Keyword::random;
  return Keyword::none;
}

bool arithmetic_applies(int pass, bool define_seen, int active) {
  if (!active) return false;
  if (pass == 0) return run_state.eval_mode == 1;
  return !define_seen || run_state.eval_mode != 0;
}

// The token as a pass reads it, after the keyword before it: a macro name
// after DEFINE or INPUT as it stands, a time after RANDOM drawn at random,
// else, in the first pass, with its macro substituted.
void read_token(int pass, Keyword after, char (&token)[kTokenSize],
                const MacroTable& table, const char* input) {
  if (after == Keyword::define || after == Keyword::input) {
    // a macro name, taken as it is
  } else if (after == Keyword::random) {
    if (pass == 0) macro_substitute(token, table);
    int hours = 0;
    int minutes = 0;
    if (x10::parse_time(token, hours, minutes)) {
      draw_random_time(hours, minutes);
      const char* drawn = x10::format_time(hours, minutes);
      copy_bounded(token, sizeof token, drawn, std::strlen(drawn));
    } else {
      report_line_error(input, "Bad time after RANDOM.", token);
    }
  } else if (pass == 0) {
    macro_substitute(token, table);
  }
}

// A time sum along the line: the output before the last operand, that
// operand, and an operator ('+', '-') waiting for its right side.
struct TimeSum {
  Text saved;
  char previous[kTokenSize] = {};
  char pending = ' ';
};

// Takes token into the sum: an operator is kept for the next token, which
// then replaces the left operand in output with the sum. True when token is
// an operand, for the caller to write out.
bool add_to_sum(TimeSum& sum, const char* token, const char* input,
                Text& output) {
  if (sum.pending == ' ') {
    if (token[0] != '+' && token[0] != '-') return true;
    sum.pending = token[0];
    return false;
  }
  char right[kTokenSize];
  char left[kTokenSize];
  copy_bounded(right, sizeof right, token, std::strlen(token));
  copy_bounded(left, sizeof left, sum.previous, std::strlen(sum.previous));
  int add_hours = 0, add_minutes = 0, hours = 0, minutes = 0;
  bool valid_right = x10::parse_time(right, add_hours, add_minutes);
  bool valid_left = x10::parse_time(left, hours, minutes);
  if (valid_right && valid_left) {
    if (sum.pending == '-') {
      add_hours = -add_hours;
      add_minutes = -add_minutes;
    }
    x10::add_time(add_hours, add_minutes, hours, minutes);
    const char* result = x10::format_time(hours, minutes);
    copy_bounded(sum.previous, sizeof sum.previous, result,
                 std::strlen(result));
    output.assign(sum.saved);
    output.append(sum.previous);
    output.append(" ");
  } else {
    report_line_error(input, "Bad time calculation on this line.", token);
  }
  sum.pending = ' ';
  return false;
}

// One token pass over input. Returns false when the length limit ended it;
// otherwise output holds the processed line.
bool token_pass(int pass, const char* input, const MacroTable& table,
                int active, Text& output) {
  TimeSum sum;
  Keyword keyword = Keyword::none;
  bool define_seen = false;

  const char* cursor = input;
  char token[kTokenSize];
  while (next_token(cursor, token)) {
    read_token(pass, keyword, token, table, input);
    keyword = classify(token);
    if (keyword == Keyword::define) define_seen = true;

    if (output.length + std::strlen(token) >= kMaxOutput) {
      report_line_error(output.data,
                        "Symbol processing: line exceeds maximum length.",
                        token);
      return false;
    }
    if (keyword == Keyword::random) continue;

    bool operand = !arithmetic_applies(pass, define_seen, active) ||
                   add_to_sum(sum, token, input, output);
    if (operand) {
      sum.saved.assign(output);
      copy_bounded(sum.previous, sizeof sum.previous, token,
                   std::strlen(token));
      output.append(token);
      output.append(" ");
    }
  }
  // A pending operator at the end of the line is dropped.
  return true;
}

}  // namespace

void process_symbols(char* line, char* raw, const MacroTable& table,
                     int active) {
  line[kLineSize - 1] = '\0';
  std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  copy_bounded(raw, kLineSize, line, length);

  strip_separators(line);

  char* first = line;
  while (x10::is_blank(*first)) ++first;
  if (*first == '@') {
    *first = ' ';
  } else if (debug_output()) {
    pc::write(raw);
    pc::write("\n");
  }

  if (print_statement(line, table, active)) {
    line[0] = '\0';
    return;
  }

  if (!line[0]) return;
  char spaced[kSpacedSize];
  space_signs(line, spaced);

  Text output;
  if (token_pass(0, spaced, table, active, output)) {
    copy_bounded(line, kLineSize, output.data, output.length);
  } else {
    // The line stays as it was before the pass, cut to the buffer when the
    // sign spacing made it longer.
    copy_bounded(line, kLineSize, spaced, std::strlen(spaced));
  }
  if (run_state.eval_mode != 1) {
    Text second;
    if (token_pass(1, line, table, active, second)) {
      copy_bounded(line, kLineSize, second.data, second.length);
    }
  }
}

}  // namespace korvand
