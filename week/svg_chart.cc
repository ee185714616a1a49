#include "week/svg_chart.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "base/utf8.h"
#include "wire/protocol.h"

namespace week {
namespace {

constexpr int kRowsTop = 80;
constexpr int kLabelHeight = 22;
constexpr int kLanePitch = kLaneHeight + 2;
constexpr int kRowHeight = kLabelHeight + 7 * kLanePitch + 12;
constexpr int kLegendHeight = 52;
constexpr int kListLine = 18;
constexpr int kChartRight = svg_x(kDayMinutes);

constexpr const char* kLitColour = "#e8930c";
constexpr const char* kOnMarkColour = "#c0392b";
constexpr const char* kOffMarkColour = "#2c3e50";
constexpr const char* kOnceColour = "#8e44ad";

int legend_top(const WeekChart& chart) {
  return kRowsTop + static_cast<int>(chart.rows.size()) * kRowHeight;
}

class Svg {
 public:
  void raw(std::string_view text) { out_ += text; }

  void format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[512];
    std::va_list values;
    va_start(values, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, values);
    va_end(values);
    if (n > 0)
      out_.append(buffer,
                  std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
  }

  void text(int x, int y, const char* style, const std::string& content) {
    format("<text x=\"%d\" y=\"%d\" %s>", x, y, style);
    out_ += xml_text(content);
    out_ += "</text>\n";
  }

  // A rectangle with its hover title; attributes: fill and the rest.
  void rect(int x, int y, int width, int height, const std::string& attributes,
            const std::string& title) {
    format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" ", x, y, width,
           height);
    out_ += attributes;
    if (title.empty()) {
      out_ += "/>\n";
      return;
    }
    out_ += "><title>" + xml_text(title) + "</title></rect>\n";
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string lit_fill(const Mark& mark) {
  std::string fill = std::string("fill=\"") + kLitColour + "\"";
  if (mark.level < 0) return fill;
  // Level 0 is the brightest a dim gives, 15 the dimmest.
  char opacity[48];
  std::snprintf(opacity, sizeof opacity, " fill-opacity=\"%.2f\"",
                0.85 - mark.level * 0.045);
  return fill + opacity;
}

std::string mark_attributes(const Mark& mark) {
  std::string outline =
      mark.whole_house ? " stroke=\"#6b3d00\" stroke-dasharray=\"3 2\"" : "";
  switch (mark.kind) {
    case MarkKind::lit: return lit_fill(mark) + outline;
    case MarkKind::single:
      return std::string("fill=\"") +
             (mark.function == wire::kOff || mark.function == wire::kFade
                  ? kOffMarkColour
                  : kOnMarkColour) +
             "\"";
    case MarkKind::shift:
      return "fill=\"url(#shift)\" stroke=\"#2e86c1\" stroke-width=\"1\"";
    case MarkKind::once: break;
  }
  return "";
}

// A mark in its lanes: a span crossing midnight goes on in the next lane.
void draw_mark(Svg& svg, int row, const Mark& mark) {
  if (mark.kind == MarkKind::once) {
    int day = mark.span.start / kDayMinutes;
    svg.format(
        "<circle cx=\"%d\" cy=\"%d\" r=\"5\" fill=\"#ffffff\" stroke=\"%s\" "
        "stroke-width=\"2\">",
        svg_x(mark.span.start % kDayMinutes),
        svg_lane_top(row, day) + kLaneHeight / 2, kOnceColour);
    svg.raw("<title>" + xml_text(mark.title) + "</title></circle>\n");
    return;
  }
  if (mark.kind == MarkKind::single) {
    int day = mark.span.start / kDayMinutes;
    svg.rect(svg_x(mark.span.start % kDayMinutes) - 2, svg_lane_top(row, day),
             4, kLaneHeight, mark_attributes(mark), mark.title);
    return;
  }
  for (int start = mark.span.start; start < mark.span.end;) {
    int day = start / kDayMinutes;
    int end = std::min(mark.span.end, (day + 1) * kDayMinutes);
    int x = svg_x(start - day * kDayMinutes);
    int width = std::max(2, svg_x(end - day * kDayMinutes) - x);
    svg.rect(x, svg_lane_top(row, day), width, kLaneHeight,
             mark_attributes(mark), mark.title);
    start = end;
  }
}

void draw_axis(Svg& svg) {
  for (int hour = 0; hour <= 24; hour += 3) {
    svg.text(svg_x(hour * 60), kRowsTop - 8,
             "text-anchor=\"middle\" class=\"axis\"", std::to_string(hour));
  }
}

void draw_row(Svg& svg, const WeekChart& chart, int index) {
  const Row& row = chart.rows[static_cast<std::size_t>(index)];
  int top = kRowsTop + index * kRowHeight;
  svg.text(4, top + 16, "class=\"unit\"", row.label);
  for (int day = 0; day < 7; ++day) {
    int lane = svg_lane_top(index, day);
    bool weekend =
        chart.day_labels[day] == "Sat" || chart.day_labels[day] == "Sun";
    svg.rect(kChartLeft, lane, kChartRight - kChartLeft, kLaneHeight,
             weekend ? "fill=\"#e6e8f0\"" : "fill=\"#f0f0f0\"", "");
    svg.text(kChartLeft - 6, lane + 12, "text-anchor=\"end\" class=\"day\"",
             chart.day_labels[day]);
  }
  // Hour lines under the marks, stronger every six hours.
  int lanes_top = svg_lane_top(index, 0);
  int lanes_bottom = svg_lane_top(index, 6) + kLaneHeight;
  for (int hour = 1; hour < 24; ++hour) {
    svg.format(
        "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\"/>\n",
        svg_x(hour * 60), lanes_top, svg_x(hour * 60), lanes_bottom,
        hour % 6 == 0 ? "#b8b8b8" : "#ffffff");
  }
  // Intervals first, then what sits on them.
  for (MarkKind kind :
       {MarkKind::lit, MarkKind::shift, MarkKind::single, MarkKind::once}) {
    for (const Mark& mark : row.marks) {
      if (mark.kind == kind) draw_mark(svg, index, mark);
    }
  }
}

void draw_legend(Svg& svg, const WeekChart& chart) {
  int y = legend_top(chart) + 8;
  int x = kChartLeft;
  auto swatch = [&](const std::string& attributes, const char* label) {
    svg.rect(x, y, 22, kLaneHeight, attributes, "");
    svg.text(x + 28, y + 12, "class=\"legend\"", label);
    x += 28 + static_cast<int>(std::string_view(label).size()) * 7 + 12;
  };
  Mark dim;
  dim.kind = MarkKind::lit;
  dim.level = 8;
  swatch(std::string("fill=\"") + kLitColour + "\"", "on");
  swatch(lit_fill(dim), "dimmed");
  swatch("fill=\"url(#shift)\" stroke=\"#2e86c1\"", "security hour");
  swatch(std::string("fill=\"") + kLitColour +
             "\" stroke=\"#6b3d00\" stroke-dasharray=\"3 2\"",
         "all units");
  svg.rect(x, y, 4, kLaneHeight, std::string("fill=\"") + kOnMarkColour + "\"",
           "");
  svg.rect(x + 8, y, 4, kLaneHeight,
           std::string("fill=\"") + kOffMarkColour + "\"", "");
  svg.text(x + 18, y + 12, "class=\"legend\"", "on, off alone");
  x += 18 + 13 * 7 + 14;
  svg.format(
      "<circle cx=\"%d\" cy=\"%d\" r=\"5\" fill=\"#ffffff\" stroke=\"%s\" stroke-width=\"2\"/>\n",
      x + 6, y + kLaneHeight / 2, kOnceColour);
  svg.text(x + 18, y + 12, "class=\"legend\"", "once");
  svg.text(kChartLeft, y + 34, "class=\"legend\"",
           "Hover over a mark for its slot and time.");
}

void draw_never_fires(Svg& svg, const WeekChart& chart) {
  if (chart.never_fires.empty()) return;
  int y = legend_top(chart) + kLegendHeight + 14;
  svg.text(4, y, "class=\"unit\"", "Never fires");
  for (const std::string& line : chart.never_fires) {
    y += kListLine;
    svg.text(kChartLeft, y, "class=\"list\"", line);
  }
}

}  // namespace

int svg_lane_top(int row, int day) {
  return kRowsTop + row * kRowHeight + kLabelHeight + day * kLanePitch;
}

int svg_height(const WeekChart& chart) {
  int list =
      chart.never_fires.empty()
          ? 0
          : 14 + static_cast<int>(chart.never_fires.size()) * kListLine + 6;
  return legend_top(chart) + kLegendHeight + list + 8;
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    std::size_t n = base::utf8_length(text, i);
    if (n == 0) {
      out += '?';  // not UTF-8: the document would not parse
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
          out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string svg_chart(const WeekChart& chart) {
  Svg svg;
  int height = svg_height(chart);
  // Its own size on a desktop; narrowed to the window on a phone, so that the
  // whole day shows instead of its morning and a scroll bar.
  svg.format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
      "viewBox=\"0 0 %d %d\" style=\"max-width:100%%;height:auto\">\n",
      kSvgWidth, height, kSvgWidth, height);
  svg.raw("<title>" + xml_text(chart.title) + "</title>\n");
  svg.raw(
      "<style>text{font-family:sans-serif;fill:#222}"
      ".title{font-size:19px;font-weight:bold}.sub,.axis,.day,.legend,.list{font-size:13px}"
      ".sub,.axis{fill:#555}.unit{font-size:15px;font-weight:bold}</style>\n"
      // Stripes alone: a security interval under its hour shows through.
      "<defs><pattern id=\"shift\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#2e86c1\" "
      "stroke-width=\"2\"/></pattern></defs>\n");
  svg.rect(0, 0, kSvgWidth, height, "fill=\"#ffffff\"", "");
  svg.text(4, 26, "class=\"title\"", chart.title);
  std::string sub = std::to_string(chart.event_count) + " timer events, " +
                    std::to_string(chart.rows.size()) + " units";
  if (!chart.never_fires.empty())
    sub += ", " + std::to_string(chart.never_fires.size()) + " never fire";
  svg.text(4, 46, "class=\"sub\"", sub);
  draw_axis(svg);
  for (int row = 0; row < static_cast<int>(chart.rows.size()); ++row)
    draw_row(svg, chart, row);
  draw_legend(svg, chart);
  draw_never_fires(svg, chart);
  svg.raw("</svg>\n");
  return svg.take();
}

}  // namespace week
