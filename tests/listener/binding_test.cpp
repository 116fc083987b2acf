/*
 * Checks the pure decisions behind the listener loop with tables, without files, threads or keys.
 * desired_binding picks what should be bound, binding_needs_apply says whether to act on it now,
 * look_at_settings decides whether the settings file is worth reading, and
 * summon_from_settings_file turns its bytes into a Summon. The loop's correctness rests on these
 * answers, so edge cases are cheapest to add here.
 */
#include "listener/binding.h"

#include <gtest/gtest.h>

namespace tuvo::listener {
namespace {

using B = ListenerBinding;

// Builds a Summon from the parts a row cares about; the rest takes 400 ms and the default chord.
Summon summon(SummonMode mode, uint32_t threshold = 400, std::string chord = std::string(kDefaultChord)) {
  return {mode, threshold, std::move(chord)};
}

TEST(ListenerBinding, EqualOnlyWithTheSameKindAndData) {
  EXPECT_EQ(B::none(), B::none());
  EXPECT_EQ(B::hold_y(400), B::hold_y(400));
  EXPECT_FALSE(B::hold_y(400) == B::hold_y(401));
  EXPECT_EQ(B::chord_text("Ctrl+Y"), B::chord_text("Ctrl+Y"));
  EXPECT_FALSE(B::chord_text("Ctrl+Y") == B::chord_text("ctrl+y")) << "byte for byte";
  // The kind counts even when the data is zero or empty, so no binding, a 0 ms hold and an empty
  // chord are three different values.
  EXPECT_FALSE(B::none() == B::hold_y(0));
  EXPECT_FALSE(B::hold_y(0) == B::chord_text(""));
}

TEST(ListenerBinding, DesiredFollowsTheAppTheModeAndKeyboardAccess) {
  struct Case {
    bool app_running;
    Summon summon;
    bool trusted;
    B desired;
  };
  // A running app gives none whatever the settings say. Otherwise Hold-Y needs keyboard access and
  // falls back to the stored chord without it, while chord mode ignores access: a 650 ms hold with
  // Alt+Space becomes Hold-Y at 650 when trusted and Alt+Space when not.
  for (const auto& c : std::vector<Case>{
           {true, summon(SummonMode::LongpressY), true, B::none()},
           {true, summon(SummonMode::Chord), false, B::none()},
           {false, summon(SummonMode::LongpressY, 650), true, B::hold_y(650)},
           {false, summon(SummonMode::LongpressY, 650, "Alt+Space"), false, B::chord_text("Alt+Space")},
           {false, summon(SummonMode::Chord, 650, "Alt+Space"), true, B::chord_text("Alt+Space")},
           {false, summon(SummonMode::Chord, 650, "Alt+Space"), false, B::chord_text("Alt+Space")},
       }) {
    EXPECT_EQ(desired_binding(c.app_running, c.summon, c.trusted), c.desired)
        << c.app_running << " " << summon_mode_text(c.summon.mode) << " " << c.trusted;
  }
}

TEST(ListenerBinding, AppliedOnlyWhenItDiffersAndRestingWaitsForThePress) {
  struct Case {
    B desired;
    B applied;
    bool pressing;
    bool apply;
  };
  // A press under way delays one change only, that from a binding to none. Moving from Hold-Y to a
  // chord, or from 400 to 500 ms, goes ahead even while pressing. Equal values need nothing, with
  // or without a press.
  for (const auto& c : std::vector<Case>{
           {B::none(), B::none(), false, false},
           {B::none(), B::none(), true, false},
           {B::hold_y(400), B::none(), false, true},
           {B::hold_y(400), B::none(), true, true},
           {B::chord_text("Ctrl+Y"), B::none(), false, true},
           {B::none(), B::hold_y(400), false, true},
           {B::none(), B::hold_y(400), true, false},
           {B::none(), B::chord_text("Ctrl+Y"), true, false},
           {B::chord_text("Ctrl+Y"), B::hold_y(400), true, true},
           {B::hold_y(400), B::hold_y(400), false, false},
           {B::hold_y(500), B::hold_y(400), true, true},
           {B::chord_text("Ctrl+Y"), B::chord_text("Ctrl+Y"), false, false},
           {B::chord_text("Alt+Y"), B::chord_text("Ctrl+Y"), false, true},
       }) {
    EXPECT_EQ(binding_needs_apply(c.desired, c.applied, c.pressing), c.apply)
        << static_cast<int>(c.desired.kind) << " over " << static_cast<int>(c.applied.kind) << " pressing "
        << c.pressing;
  }
}

// A look gives two answers: whether to read the file now, and which time to remember for the next
// look. A recheck forces the read even when the time is the same or there is no file.
TEST(SettingsLook, ReadsWhenAskedOrWhenTheTimeChangedOrTheFileVanished) {
  const FileTime t1{100, 5};
  // Differs from t1 in the second number alone, which must be enough to count as a change.
  const FileTime t1_nanos{100, 6};
  const FileTime t2{101, 5};
  struct Case {
    bool recheck;
    std::optional<FileTime> last;
    std::optional<FileTime> now;
    bool read;
    std::optional<FileTime> remembered;
  };
  for (const auto& c : std::vector<Case>{
           {true, std::nullopt, std::nullopt, true, std::nullopt},
           {false, std::nullopt, std::nullopt, false, std::nullopt},
           {false, t1, std::nullopt, true, std::nullopt},
           {true, t1, t1, true, t1},
           {false, t1, t1, false, t1},
           {false, t1, t1_nanos, true, t1_nanos},
           {false, t1, t2, true, t2},
           {false, std::nullopt, t1, true, t1},
       }) {
    // last_time replaces the remembered time, whether or not the file is read.
    const auto look = look_at_settings(c.recheck, c.last, c.now);
    EXPECT_EQ(look.read, c.read) << c.recheck << " " << c.last.has_value() << " " << c.now.has_value();
    EXPECT_EQ(look.last_time, c.remembered);
  }
}

// What goes wrong decides how much is lost. Text that is no single JSON object, a value of the
// wrong type or an unknown mode gives the defaults as a whole, while a usable value that is merely
// out of shape is put right on its own.
TEST(SettingsFile, OnlyAWholeObjectWithValidSettingsCounts) {
  const Summon defaults;
  const Summon chord{SummonMode::Chord, 300, "Alt+Space"};
  const std::string stored = R"({"settings":{"summon":{"mode":"chord","threshold_ms":300,"chord":"Alt+Space"}}})";
  struct Case {
    std::optional<std::string> bytes;
    Summon summon;
  };
  // White space after the object is accepted, a further character or a second object is not. A
  // chord is trimmed, an empty one becomes the default chord while the mode stays, and a threshold
  // of 5000 is cut to 900.
  for (const auto& c : std::vector<Case>{
           {stored, chord},
           {stored + " \n\t ", chord},
           {stored + "x", defaults},
           {stored + stored, defaults},
           {R"({"settings":{"summon":{"mode":"chord","chord":"  Alt+Space "}}})",
            {SummonMode::Chord, 400, "Alt+Space"}},
           {R"({"settings":{"summon":{"mode":"chord","chord":""}}})",
            {SummonMode::Chord, 400, std::string(kDefaultChord)}},
           {R"({"settings":{"summon":{"threshold_ms":5000}}})",
            {SummonMode::LongpressY, 900, std::string(kDefaultChord)}},
           {R"({"settings":{"summon":{"threshold_ms":"fast"}}})", defaults},
           {R"({"settings":{"summon":{"mode":"whistle"}}})", defaults},
           {R"({"other":1})", defaults},
           {R"([{"settings":{}}])", defaults},
           {"null", defaults},
           {"", defaults},
           {"{", defaults},
           {std::nullopt, defaults},
       }) {
    EXPECT_EQ(summon_from_settings_file(c.bytes), c.summon) << (c.bytes ? *c.bytes : "(unreadable)");
  }
}

}  // namespace
}  // namespace tuvo::listener
