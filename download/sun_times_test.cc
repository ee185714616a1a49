/*
 * Checks the sunrise and sunset macros for fixed dates and places, the rules for giving the two
 * coordinates, and the text form of a single time. A coordinate test first builds a TestPc with a
 * date, then passes its own table, latitude and longitude to set_sun_coordinate and reads the
 * macros back. The coordinates are references that carry over between calls, so the order of calls
 * matters.
 */
#include "download/sun_times.h"

#include <gtest/gtest.h>

#include <string>

#include "download/run_state.h"
#include "tests/support/korvand_fixture.h"
#include "tests/support/test_pc.h"

namespace korvand {
namespace {

class SunTimesTest : public korvand_test::FreshRunStateTest {
 protected:
  std::string definition(const char* name) {
    const Macro* m = table.find(name);
    return m ? m->definition : "(undefined)";
  }

  MacroTable table;
  int16_t latitude = 0;
  int16_t longitude = 0;
};

TEST_F(SunTimesTest, SunriseAndSunsetForDateAndPlace) {
  struct Case {
    const char* date;
    // Passed as text and read in whole degrees: 35.8 is expected to give the same times as 35.
    const char* latitude;
    const char* longitude;
    const char* sunrise;
    const char* sunset;
    // clang-format off
  } cases[] = {
      {"1996-06-21 12:00:00", "35", "78", "05:05", "19:20"},
      {"1996-12-21 00:00:01", "35", "78", "07:15", "17:01"},
      {"1997-01-01 23:59:59", "35", "78", "07:22", "17:08"},
      {"1996-07-04 08:00:00", "45", "90", "04:26", "19:41"},
      {"1996-02-29 12:00:00", "35.8", "78", "06:50", "18:01"},
      {"1996-03-01 12:00:00", "35", "78", "06:50", "18:01"},  // same day count
      // East and south as 360 minus the degrees; Greenwich as 360.
      {"1996-06-21 12:00:00", "52", "347", "04:00", "20:17"},   // 13 E, zone 15 E
      {"1996-12-21 12:00:00", "52", "347", "08:12", "15:56"},
      {"1996-06-21 12:00:00", "326", "209", "07:02", "16:52"},  // 34 S 151 E, zone 150 E
      {"1996-12-21 12:00:00", "326", "209", "04:47", "18:57"},
      {"1996-06-21 12:00:00", "52", "360", "03:52", "20:09"},
      {"1996-06-21 12:00:00", "48", "358", "04:03", "19:43"},   // 2 E, Greenwich's zone
  };
  // clang-format on
  for (const Case& c : cases) {
    x10test::TestPc pc(c.date);
    // A pair left over from the case before would make the next latitude a refused statement, and
    // an old sunrise would fail the nullptr check.
    table.clear();
    latitude = longitude = 0;
    set_sun_coordinate(Coordinate::latitude, latitude, longitude, table,
                       "latitude", c.latitude);
    EXPECT_EQ(table.find("sunrise"), nullptr);  // not until both are known
    set_sun_coordinate(Coordinate::longitude, latitude, longitude, table,
                       "longitude", c.longitude);
    EXPECT_EQ(definition("sunrise"), c.sunrise) << c.date;
    EXPECT_EQ(definition("sunset"), c.sunset) << c.date;
    ASSERT_NE(table.first(), nullptr);
    EXPECT_EQ(table.first()->name, "sunrise");
    EXPECT_EQ(pc.output(), "");
  }
  EXPECT_EQ(run_state.run_status, 0);
}

TEST_F(SunTimesTest, NoSunNearThePole) {
  x10test::TestPc pc("1996-06-21 12:00:00");
  run_state.quiet_mode = 0;
  set_sun_coordinate(Coordinate::latitude, latitude, longitude, table, "",
                     "70");
  set_sun_coordinate(Coordinate::longitude, latitude, longitude, table, "",
                     "20");
  EXPECT_EQ(pc.output(),
            "** Unable to calculate Sunrise and Sunset times.\n"
            "** Unable to calculate Sunrise and Sunset times.\n");
  EXPECT_EQ(definition("sunrise"), "NO:SUN");
  EXPECT_EQ(definition("sunset"), "NO:SUN");
  EXPECT_EQ(run_state.run_status, 0);  // not a line error, no beep
  EXPECT_TRUE(pc.machine.tones().empty());
}

TEST_F(SunTimesTest, CoordinateStateRules) {
  x10test::TestPc pc("1996-06-21 12:00:00");
  run_state.quiet_mode = 1;
  // An existing sunrise macro must not block the coordinates: "mine" is replaced once both are
  // known, as the comparison below shows.
  macro_insert(table, "sunrise");
  macro_append(table, "sunrise", "mine");

  // The rows run on the same state, each giving both coordinates after its call. The second takes
  // 36 back to 0, the fourth still has longitude 0, and only the fifth, with 79.9 cut to 79,
  // completes the pair.
  struct Step {
    Coordinate which;
    const char* token;
    int latitude, longitude;
    // clang-format off
  } steps[] = {
      {Coordinate::latitude, "36", 36, 0},
      {Coordinate::latitude, "0", 0, 0},  // 0 means not given
      {Coordinate::longitude, "x79", 0, 0},  // no leading digit reads as 0
      {Coordinate::latitude, "40", 40, 0},
      {Coordinate::longitude, "79.9", 40, 79},
  };
  // clang-format on
  for (const Step& s : steps) {
    set_sun_coordinate(s.which, latitude, longitude, table, "line", s.token);
    EXPECT_EQ(latitude, s.latitude) << s.token;
    EXPECT_EQ(longitude, s.longitude) << s.token;
  }
  EXPECT_EQ(pc.output(), "");
  EXPECT_EQ(definition("sunrise"), std::string(sun_time(40, 79, 'r')));
  EXPECT_EQ(definition("sunset"), std::string(sun_time(40, 79, 'S')));
  // Without this, a sun_time that ignored its selector would pass the two comparisons above.
  EXPECT_NE(definition("sunrise"), definition("sunset"));

  // Both coordinates are non-zero now, so another statement is refused: status 4, latitude still
  // 40, sunrise still the time for 40 and 79.
  set_sun_coordinate(Coordinate::latitude, latitude, longitude, table,
                     "latitude 41", "41");
  EXPECT_EQ(pc.output(),
            "\n** latitude 41\n"
            "** Statement ignored.  Sun times already defined. \n** 41\n");
  EXPECT_EQ(run_state.run_status, 4);
  EXPECT_EQ(latitude, 40);
  EXPECT_EQ(definition("sunrise"), std::string(sun_time(40, 79, 'R')));
}

TEST(FormatSunTime, RoundsToMinuteAndKeepsShape) {
  struct Case {
    double hours;
    // Hours added to the clock time: 7.3406 with 12 gives hour 19 and 0.3406 * 60 = 20.4 minutes,
    // so 19:20.
    int offset;
    const char* expected;
    // clang-format off
  } cases[] = {
      {5.0839, 0, "05:05"},
      {7.3406, 12, "19:20"},
      {6.99, 0, "06:59"},
      {6.9999, 0, "07:00"},   // rounds into the next hour
      {12.5, 0, "12:30"},
      {13.25, 0, "01:15"},    // above 12 goes round the face
      {0.0, 12, "12:00"},
      {-0.5, 12, "11:30"},    // below zero: the clock time it stands for
      {-0.5, 0, "23:30"},
      {-1e9, 12, nullptr},
      {1e9, 0, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string text = format_sun_time(c.hours, c.offset);
    if (c.expected) {
      EXPECT_EQ(text, c.expected) << c.hours;
    }
    // The size must be certain before text[2] and substr(3) are used; substr throws when its start
    // lies past the end.
    ASSERT_EQ(text.size(), 5u) << c.hours;
    EXPECT_EQ(text[2], ':');
    int h = std::stoi(text.substr(0, 2));
    int m = std::stoi(text.substr(3));
    // Minute 60 is not allowed, since rounding has to carry into the hour.
    EXPECT_TRUE(h >= 0 && h <= 24 && m >= 0 && m <= 59) << text;
  }
}

}  // namespace
}  // namespace korvand
