// Reading the keyboard map the way the core protocol does, on a small made-up map.

#include "platform/x11_keyboard.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace tuvo::platform::x11 {
namespace {

constexpr xcb_keycode_t kMin = 8;
constexpr xcb_keycode_t kY = 8;         // y Y in the first group, a Cyrillic letter in the second
constexpr xcb_keycode_t kE = 9;         // e with nothing in its second column
constexpr xcb_keycode_t kShift = 10;    // Shift_L
constexpr xcb_keycode_t kNumLock = 11;  // Num_Lock, on Mod3 here
constexpr xcb_keycode_t kAlt = 12;      // Alt_L, on Mod2 here
constexpr xcb_keycode_t kSecondY = 13;  // another key typing Y, shifted only
constexpr xcb_keysym_t kCyrillicEn = 0x6ce;

KeyboardMap sample_map() {
  std::vector<xcb_keysym_t> keysyms = {
      XK_y,        XK_Y,      kCyrillicEn, 0,  // 8
      XK_e,        0,         0,           0,  // 9
      XK_Shift_L,  0,         0,           0,  // 10
      XK_Num_Lock, 0,         0,           0,  // 11
      XK_Alt_L,    XK_Meta_L, 0,           0,  // 12
      XK_1,        XK_Y,      0,           0,  // 13
  };
  // Shift, Lock, Control, Mod1 .. Mod5, one key code each.
  const std::vector<xcb_keycode_t> modifiers = {kShift, 0, 0, 0, kAlt, kNumLock, 0, 0};
  return {kMin, 4, std::move(keysyms), 1, modifiers};
}

TEST(KeyboardMap, TheStateChoosesTheSymbol) {
  const KeyboardMap map = sample_map();
  constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT;
  constexpr uint16_t kLock = XCB_MOD_MASK_LOCK;
  constexpr uint16_t kSecondGroup = 1U << 13;
  struct Case {
    xcb_keycode_t keycode;
    uint16_t state;
    uint32_t keysym;
  };
  const std::vector<Case> cases = {
      {kY, 0, XK_y},
      {kY, kShiftMask, XK_Y},
      {kY, kLock, XK_Y},
      {kY, kShiftMask | kLock, XK_Y},
      {kY, kSecondGroup, kCyrillicEn},
      {kE, 0, XK_e},
      {kE, kShiftMask, XK_E},  // an empty second column is the capital of a letter
      {kE, kLock, XK_E},
      {kE, kSecondGroup, XK_e},  // an empty group falls back to the first
      {kSecondY, 0, XK_1},
      {kSecondY, kShiftMask, XK_Y},
      {kSecondY, kLock, XK_1},  // Caps Lock leaves what is not a letter
      {200, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map.keysym_at(c.keycode, c.state), c.keysym) << int(c.keycode) << " " << c.state;
}

TEST(KeyboardMap, KeysModifiersAndMasks) {
  const KeyboardMap map = sample_map();
  const std::array<uint32_t, 2> y = {XK_y, XK_Y};
  EXPECT_EQ(map.keycodes_typing(y), (std::vector<xcb_keycode_t>{kY, kSecondY}));
  EXPECT_EQ(map.keycode_for(XK_Y), kY) << "an unshifted column wins";
  EXPECT_EQ(map.keycode_for(XK_Meta_L), kAlt);
  EXPECT_EQ(map.keycode_for(XK_Z), std::nullopt);
  EXPECT_TRUE(map.is_modifier(kShift));
  EXPECT_TRUE(map.is_modifier(kAlt));
  EXPECT_FALSE(map.is_modifier(kY));
  EXPECT_EQ(map.masks().num_lock, XCB_MOD_MASK_3);
  EXPECT_EQ(map.masks().alt, XCB_MOD_MASK_2);
  EXPECT_EQ(map.masks().super, XCB_MOD_MASK_4) << "absent: the usual place";
  EXPECT_EQ(map.lock_variants(),
            (std::array<uint16_t, 4>{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_3, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_3}));
}

}  // namespace
}  // namespace tuvo::platform::x11
