#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/command_line.h"

namespace cp290sim {

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line.substr(0, line.find('#')));
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// 64 bits on every target: a saved time past 2038 fits a 32-bit long no more.
bool read_int(const std::string& text, int base, int64_t low, int64_t high,
              int64_t& value) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, base);
  if (*end != '\0' || errno != 0 || v < low || v > high) return false;
  value = v;
  return true;
}

bool read_time(const std::string& text, ClockTime& t) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) != 3)
    return false;
  if (h > 23 || m > 59 || s > 59 || h < 0 || m < 0 || s < 0) return false;
  t.hours = h;
  t.minutes = m;
  t.seconds = s;
  return true;
}

}  // namespace

std::string format_state(const SavedState& state) {
  std::string out =
      "# cp290sim state: base house code, clock, used event slots\n";
  out += "base ";
  out += house_letter(state.memory.base_house);
  out += '\n';
  if (state.has_clock) {
    char line[96];
    std::snprintf(line, sizeof line, "clock %s %02d:%02d:%02d saved %lld\n",
                  day_short_name(day_index(state.clock.day_bit)),
                  state.clock.hours, state.clock.minutes, state.clock.seconds,
                  (long long)state.saved_at);
    out += line;
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!state.memory.used(slot)) continue;
    const RecordBytes& bytes = state.memory.slots[slot];
    std::string text = "slot ";
    text += std::to_string(slot);
    for (uint8_t b : bytes) {
      char hex[8];
      std::snprintf(hex, sizeof hex, " %02X", b);
      text += hex;
    }
    if (state.memory.fire_day[slot]) {
      text += " fires ";
      text += day_short_name(day_index(state.memory.fire_day[slot]));
      if (state.memory.fire_day_seen[slot]) text += " seen";
    }
    const EventRecord r = decode_record(bytes.data());
    char when[16];
    std::snprintf(when, sizeof when, "%02d:%02d", r.hour, r.minute);
    text += "  # " + mode_name(r.mode) + " " + day_list(r.days) + " " + when +
            " house " + house_letter(r.house) + " units " + unit_list(r.units) +
            " " + function_name(function_code(r.function)) + " level " +
            std::to_string(function_level(r.function));
    out += text + '\n';
  }
  return out;
}

bool parse_state(const std::string& text, SavedState& state,
                 std::string& error) {
  SavedState s;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool seen_slot[kSlotCount] = {};
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    std::vector<std::string> w = words_of(line);
    if (w.empty()) continue;
    if (w[0] == "base") {
      if (w.size() != 2 || w[1].size() != 1 || w[1][0] < 'A' || w[1][0] > 'P')
        return fail("expected 'base' and a house letter A..P");
      s.memory.base_house = house_byte(w[1][0] - 'A');
    } else if (w[0] == "clock") {
      ClockTime t;
      int64_t saved = 0;
      t.day_bit = parse_day(w.size() > 1 ? w[1] : "");
      if (w.size() != 5 || t.day_bit == 0 || !read_time(w[2], t) ||
          w[3] != "saved" || !read_int(w[4], 10, 0, 0x7FFFFFFFFFFF, saved))
        return fail("expected 'clock DAY hh:mm:ss saved SECONDS'");
      s.has_clock = true;
      s.clock = t;
      s.saved_at = saved;
    } else if (w[0] == "slot") {
      // "slot N", the record's bytes, and what follows them.
      const size_t after_bytes = 2 + size_t(kRecordSize);
      int64_t slot = 0;
      if (w.size() < after_bytes ||
          !read_int(w[1], 10, 0, kSlotCount - 1, slot))
        return fail("expected 'slot N' (0..127) and eight hex bytes");
      if (seen_slot[slot]) return fail("slot " + w[1] + " given twice");
      seen_slot[slot] = true;
      auto byte_word = [&w](int i) -> const std::string& {
        return w[size_t(i) + 2];
      };
      auto& bytes = s.memory.slots[size_t(slot)];
      for (int i = 0; i < kRecordSize; ++i) {
        int64_t b = 0;
        if (byte_word(i).size() != 2 || !read_int(byte_word(i), 16, 0, 255, b))
          return fail("slot byte '" + byte_word(i) + "' is not two hex digits");
        bytes[size_t(i)] = uint8_t(b);
      }
      const EventRecord rec = decode_record(bytes.data());
      if (rec.mode == kFree) return fail("a used slot cannot begin with FF");
      if (rec.hour > 23 || rec.minute > 59)
        return fail("slot time " + std::to_string(rec.hour) + ":" +
                    std::to_string(rec.minute) + " (bytes " +
                    byte_word(kRecordHour) + " " + byte_word(kRecordMinute) +
                    ") is no time of day");
      size_t k = after_bytes;
      if (k < w.size() && w[k] == "fires") {
        uint8_t day = k + 1 < w.size() ? parse_day(w[k + 1]) : 0;
        if (day == 0) return fail("expected a day name after 'fires'");
        s.memory.fire_day[size_t(slot)] = day;
        k += 2;
        if (k < w.size() && w[k] == "seen") {
          s.memory.fire_day_seen[size_t(slot)] = true;
          ++k;
        }
      }
      if (k != w.size()) return fail("unexpected '" + w[k] + "'");
      if ((rec.mode == kToday || rec.mode == kTomorrow) &&
          !s.memory.fire_day[size_t(slot)])
        return fail("a today or tomorrow event needs 'fires DAY'");
    } else {
      return fail("unknown entry '" + w[0] + "'");
    }
  }
  state = s;
  return true;
}

bool load_state_file(const std::string& path, SavedState& state, bool& exists,
                     std::string& error) {
  exists = false;
  // Not blocking: a fifo without a writer must not hold up the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      state = SavedState{};
      return true;
    }
    error = "state file not read: " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  std::string refused;
  if (fstat(fd, &st) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "not a regular file";
  } else if (st.st_size > kMaxStateBytes) {
    refused = "larger than any state (" + std::to_string(st.st_size) +
              " bytes, at most " + std::to_string(kMaxStateBytes) + ")";
  }
  std::string text;
  if (refused.empty()) {
    // A file that grows while it is read is still read no further.
    char buffer[8192];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        refused = std::string("read error: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buffer, size_t(n));
      if (text.size() > size_t(kMaxStateBytes)) {
        refused = "larger than any state (more than " +
                  std::to_string(kMaxStateBytes) + " bytes)";
        break;
      }
    }
  }
  ::close(fd);
  if (!refused.empty()) {
    error = "state file refused, not replaced: " + path + ": " + refused;
    return false;
  }
  exists = true;
  if (!parse_state(text, state, error)) {
    error = "damaged state file, not replaced: " + path + ": " + error;
    return false;
  }
  return true;
}

bool save_state_file(const std::string& path, const SavedState& state,
                     std::string& error) {
  std::string temp = path + ".tmp";
  ::unlink(temp.c_str());  // a fifo left there would block the open
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = temp + ": " + std::strerror(errno);
      return false;
    }
    out << format_state(state);
    out.flush();
    if (!out) {
      error = temp + ": write error";
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace cp290sim
