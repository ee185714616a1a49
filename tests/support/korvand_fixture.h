// Test support for KORVAND's own tests: fresh run state, a fresh run
// on a test PC, event files in a temporary directory, and the
// requests the PC sent to the scripted CP290.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/events.h"
#include "download/interpreter.h"
#include "download/korvand.h"
#include "download/run_state.h"
#include "link/free_slots.h"
#include "link/link.h"
#include "link/serial.h"
#include "tests/support/frames.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pc.h"

namespace korvand_test {

using x10test::reply;

// KORVAND's run state as at program start, and again after the test.
class FreshRunStateTest : public ::testing::Test {
 protected:
  FreshRunStateTest() { korvand::reset_run_state(); }
  ~FreshRunStateTest() override { korvand::reset_run_state(); }
};

// A test PC with COM1 on the scripted peer and KORVAND's state as at
// program start.
class KorvandTest : public ::testing::Test {
 protected:
  explicit KorvandTest(const char* local_time = "2026-06-21 12:00:00")
      : pc_(local_time) {
    korvand::start_run();
  }

  // Runs text as an event file (the file named on the command line).
  int interpret(const std::string& text) {
    korvand::MemorySource source(text);
    return korvand::interpret_file(source);
  }

  // Test run: every byte read is 1, nothing is sent.
  void test_run() { x10::open_link(0, 1, x10::kReplyTimeout); }
  // COM1 on the peer, which answers each request with reply(status).
  void online(uint8_t status = 1) {
    pc_.peer.reply_to_requests(
        [status](const std::vector<uint8_t>&) { return reply(status); });
    x10::open_link(1, 0, x10::kReplyTimeout);
  }

  // The requests the PC sent, code first, then the data.
  const std::vector<std::vector<uint8_t>>& requests() {
    return pc_.peer.requests();
  }

  x10test::TestPc pc_;
  x10test::TempDir dir_;
};

}  // namespace korvand_test
