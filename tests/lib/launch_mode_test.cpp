/*
 * Feeds argument lists to parse_launch_mode and compares the LaunchMode it returns with a table.
 */
#include "lib/launch_mode.h"

#include <gtest/gtest.h>

namespace tuvo::app {
namespace {

TEST(LaunchMode, SwitchesCountOnlyWhenExactAndTheListenerWins) {
  struct Case {
    std::vector<std::string> args;
    LaunchMode expected;
  };
  // The first flag of an expected pair answers --summon-listener, the second --summon. Given both,
  // in either order, the result is {true, false}. A switch with a value attached counts as absent,
  // so --summon-listener=yes leaves the --summon beside it in force: {false, true}.
  const std::vector<Case> cases = {
      {{}, {false, false}},
      {{"--summon"}, {false, true}},
      {{"--summon", "--summon"}, {false, true}},
      {{"--summon-listener"}, {true, false}},
      {{"--summon", "--summon-listener"}, {true, false}},
      {{"--summon-listener", "--summon"}, {true, false}},
      {{"--summon=1"}, {false, false}},
      {{"--summons"}, {false, false}},
      {{"--summon-listener=yes", "--summon"}, {false, true}},
      {{"-summon"}, {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_launch_mode(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tuvo::app
