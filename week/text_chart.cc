#include "week/text_chart.h"

#include <algorithm>

#include "base/utf8.h"
#include "wire/protocol.h"
#include "pc/cp437.h"

namespace week {
namespace {

constexpr int kCells = kDayMinutes / kCellMinutes;  // 72
constexpr int kFrameColumn = 4;                     // the day name before it

// A cell's glyph, code page 437 and ASCII; a higher rank covers a lower.
struct Glyph {
  char cp437;
  char ascii;
  int rank;
};
constexpr Glyph kEmpty{' ', ' ', 0};
constexpr Glyph kShift{'\xB0', '~', 1};
constexpr Glyph kOn{'\xDB', '#', 2};
constexpr Glyph kDimBright{'\xB2', '=', 2};
constexpr Glyph kDimDark{'\xB1', '-', 2};
constexpr Glyph kSingleOn{'\x18', '^', 3};
constexpr Glyph kSingleOff{'\x19', 'v', 3};
constexpr Glyph kOnce{'1', '1', 4};

struct Frame {
  char cp437;
  char ascii;
};
constexpr Frame kHorizontal{'\xC4', '-'};
constexpr Frame kVertical{'\xB3', '|'};
constexpr Frame kTopLeft{'\xDA', '+'};
constexpr Frame kTopRight{'\xBF', '+'};
constexpr Frame kLeftTee{'\xC3', '+'};
constexpr Frame kRightTee{'\xB4', '+'};
constexpr Frame kBottomLeft{'\xC0', '+'};
constexpr Frame kBottomRight{'\xD9', '+'};

class Writer {
 public:
  explicit Writer(Glyphs glyphs) : glyphs_(glyphs) {}

  // A system glyph, as code page 437 or ASCII.
  void glyph(char cp437, char ascii, int count = 1) {
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) {
      if (glyphs_ == Glyphs::ascii) {
        out_ += ascii;
      } else {
        pc::append_cp437_as_utf8(out_, std::string_view(&cp437, 1));
      }
    }
    column_ += count;
  }
  void frame(const Frame& f, int count = 1) { glyph(f.cp437, f.ascii, count); }

  // Text cut at width characters: UTF-8 characters kept whole; a "?" for
  // each control byte, each byte that is not UTF-8, and in ASCII each
  // character that is not ASCII.
  void text(const std::string& text, int width = kTextColumns) {
    int room = std::min(width, kTextColumns - column_);
    for (std::size_t i = 0; i < text.size() && room > 0;) {
      std::size_t n = base::utf8_length(text, i);
      unsigned char lead = static_cast<unsigned char>(text[i]);
      if (n == 0 || (n > 1 && glyphs_ == Glyphs::ascii) || lead < 0x20 ||
          lead == 0x7F) {
        out_ += '?';
      } else {
        out_.append(text, i, n);
      }
      i += std::max<std::size_t>(n, 1);
      ++column_;
      --room;
    }
  }
  void pad_to(int column) {
    if (column_ < column)
      text(std::string(static_cast<std::size_t>(column - column_), ' '));
  }
  void end_line() {
    out_ += '\n';
    column_ = 0;
  }
  int column() const { return column_; }
  std::string take() { return std::move(out_); }

 private:
  Glyphs glyphs_;
  std::string out_;
  int column_ = 0;
};

Glyph mark_glyph(const Mark& mark) {
  switch (mark.kind) {
    case MarkKind::lit:
      if (mark.level < 0) return kOn;
      return mark.level < 8 ? kDimBright : kDimDark;
    case MarkKind::single:
      return mark.function == wire::kOff || mark.function == wire::kFade
                 ? kSingleOff
                 : kSingleOn;
    case MarkKind::shift: return kShift;
    case MarkKind::once: return kOnce;
  }
  return kEmpty;
}

using Lanes = std::vector<std::vector<Glyph>>;  // [day][cell]

void paint(Lanes& lanes, int cell_of_week, const Glyph& glyph) {
  Glyph& cell = lanes[static_cast<std::size_t>(cell_of_week / kCells)]
                     [static_cast<std::size_t>(cell_of_week % kCells)];
  if (glyph.rank >= cell.rank) cell = glyph;
}

Lanes row_lanes(const Row& row) {
  Lanes lanes(7, std::vector<Glyph>(kCells, kEmpty));
  for (const Mark& mark : row.marks) {
    Glyph glyph = mark_glyph(mark);
    int first = mark.span.start / kCellMinutes;
    paint(lanes, first, glyph);
    // The other cells that begin inside the span.
    for (int cell = first + 1; cell * kCellMinutes < mark.span.end; ++cell)
      paint(lanes, cell, glyph);
  }
  return lanes;
}

// A rule of the frame, "┌─ J4 Porch lamp ──┐", or between rows with tees.
void rule(Writer& w, const Frame& left, const Frame& right,
          const std::string& label) {
  constexpr int kRight = kFrameColumn + 1 + kCells;
  w.pad_to(kFrameColumn);
  w.frame(left);
  if (!label.empty()) {
    w.frame(kHorizontal);
    w.text(" ");
    w.text(label, kCells - 4);
    w.text(" ");
  }
  w.frame(kHorizontal, kRight - w.column());
  w.frame(right);
  w.end_line();
}

}  // namespace

std::string text_chart(const WeekChart& chart, Glyphs glyphs) {
  Writer w(glyphs);
  w.text(chart.title);
  w.end_line();
  for (int hour = 0; hour <= 24; hour += 3) {
    w.pad_to(kFrameColumn + 1 + hour * 60 / kCellMinutes);
    w.text(std::to_string(hour));
  }
  w.end_line();
  for (std::size_t r = 0; r < chart.rows.size(); ++r) {
    const Row& row = chart.rows[r];
    rule(w, r == 0 ? kTopLeft : kLeftTee, r == 0 ? kTopRight : kRightTee,
         row.label);
    Lanes lanes = row_lanes(row);
    for (int day = 0; day < 7; ++day) {
      w.text(chart.day_labels[day], kFrameColumn - 1);
      w.pad_to(kFrameColumn);
      w.frame(kVertical);
      for (const Glyph& cell : lanes[static_cast<std::size_t>(day)])
        w.glyph(cell.cp437, cell.ascii);
      w.frame(kVertical);
      w.end_line();
    }
  }
  if (chart.rows.empty()) rule(w, kTopLeft, kTopRight, "no events");
  rule(w, kBottomLeft, kBottomRight, "");
  // The legend, each mark as the lanes show it.
  w.glyph(kOn.cp437, kOn.ascii);
  w.text(" on  ");
  w.glyph(kDimBright.cp437, kDimBright.ascii);
  w.glyph(kDimDark.cp437, kDimDark.ascii);
  w.text(" dimmed  ");
  w.glyph(kShift.cp437, kShift.ascii);
  w.text(" security hour  ");
  w.glyph(kSingleOn.cp437, kSingleOn.ascii);
  w.glyph(kSingleOff.cp437, kSingleOff.ascii);
  w.text(" on, off alone  1 once  (20 minutes a cell)");
  w.end_line();
  if (!chart.never_fires.empty()) {
    w.text("Never fires:");
    w.end_line();
    for (const std::string& line : chart.never_fires) {
      w.text("  " + line);
      w.end_line();
    }
  }
  return w.take();
}

}  // namespace week
