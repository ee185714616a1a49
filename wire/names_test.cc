#include "wire/names.h"

#include <gtest/gtest.h>

#include "wire/protocol.h"

namespace wire {
namespace {

TEST(WireNames, AsTheLogsWriteThem) {
  EXPECT_EQ(unit_list(0xFFFF), "all");
  EXPECT_EQ(unit_list(0), "none");
  EXPECT_EQ(unit_list(uint16_t(unit_bit(4) | unit_bit(10) | unit_bit(16))),
            "4,10,16");
  EXPECT_EQ(day_list(0x7F), "every day");
  EXPECT_EQ(day_list(0xFF), "every day");
  EXPECT_EQ(day_list(0x80), "none");
  EXPECT_EQ(day_list(0x41), "Mon,Sun");
  // The lists alone, as the week's chart writes them.
  EXPECT_EQ(unit_numbers(0xFFFF).size(), 38u);
  EXPECT_EQ(unit_numbers(0), "");
  EXPECT_EQ(day_names(0xFF), "Mon,Tue,Wed,Thu,Fri,Sat,Sun");
  EXPECT_EQ(day_names(0x80), "");
  EXPECT_EQ(day_index(0x08), 3);
  EXPECT_EQ(day_index(0x03), -1);
  EXPECT_EQ(day_index(0), -1);
  EXPECT_STREQ(day_short_name(6), "Sun");
  EXPECT_STREQ(day_short_name(7), "???");
  const char* functions[] = {"on", "off", "fade", "dim", "up"};
  for (int f = kOn; f <= kUp; ++f)
    EXPECT_EQ(function_name(f), functions[f - kOn]);
  EXPECT_EQ(function_name(7), "function 7");
  EXPECT_EQ(mode_name(kNormal), "normal");
  EXPECT_EQ(mode_name(kSecurity), "security");
  EXPECT_EQ(mode_name(kToday), "today");
  EXPECT_EQ(mode_name(kTomorrow), "tomorrow");
  EXPECT_EQ(mode_name(0x13), "mode 0x13");
  EXPECT_EQ(mode_word(kToday), mode_name(kToday));
  EXPECT_EQ(mode_word(0x13), nullptr);
}

}  // namespace
}  // namespace wire
