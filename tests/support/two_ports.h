// A test PC with a scripted peer behind each port: COM1 the TestPc's own,
// COM2 a second one, so that a test can tell which port a program opened.
// The link is reset and X10COM unset around each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "link/link.h"
#include "pc/machine.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_pc.h"

namespace x10test {

class TwoPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x10::reset_link();
    unsetenv("X10COM");
    pc.machine.set_line(2, pc::make_peer_line(com2_peer, pc.machine.clock()));
  }
  void TearDown() override {
    x10::reset_link();
    unsetenv("X10COM");
  }

  ScriptedPeer com2_peer;  // outlives the machine that uses it
  TestPc pc;
};

}  // namespace x10test
