// Reading the keyboard map the way the core protocol does, on a small made-up map; and the
// XInput check of the Hold-Y hook against a private Xvfb.

#include "platform/x11_keyboard.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <xcb/xcbext.h>

#include <optional>
#include <string>

#include "platform/xinput_library.h"
#include "support/private_x_server.h"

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

// The server's XInput answer as a server of that version would give it.
template <uint16_t Major, uint16_t Minor>
xcb_input_xi_query_version_reply_t* answer_version(xcb_connection_t* connection,
                                                   xcb_input_xi_query_version_cookie_t cookie,
                                                   xcb_generic_error_t** error) {
  xcb_input_xi_query_version_reply_t* reply = load_xinput().value()->query_version_reply(connection, cookie, error);
  if (reply != nullptr) {
    reply->major_version = Major;
    reply->minor_version = Minor;
  }
  return reply;
}

xcb_extension_t no_such_extension{"TUVO-NO-SUCH-EXTENSION", 0};

// What the Hold-Y hook needs of a real display: XInput, at 2.1 or later.
TEST(XInputForTheHook, VersionsBelowTwoPointOneAreRefused) {
  auto server = test::PrivateXServer::start();
  ASSERT_TRUE(server) << server.error();
  auto display = Connection::open();
  ASSERT_TRUE(display) << display.error();
  auto real = load_xinput();
  ASSERT_TRUE(real) << real.error();
  struct Case {
    const char* name;
    XInputLibrary library;
    std::optional<std::string> refusal;
  };
  XInputLibrary absent = **real;
  absent.id = &no_such_extension;
  auto version = [&](auto answer) {
    XInputLibrary library = **real;
    library.query_version_reply = answer;
    return library;
  };
  const std::vector<Case> cases = {
      {"this server", **real, std::nullopt},
      {"2.1", version(&answer_version<2, 1>), std::nullopt},
      {"3.0", version(&answer_version<3, 0>), std::nullopt},
      {"2.0", version(&answer_version<2, 0>), "the X server's XInput extension is older than 2.1"},
      {"1.5", version(&answer_version<1, 5>), "the X server's XInput extension is older than 2.1"},
      {"no extension", absent, "the X server has no XInput extension"},
  };
  for (const auto& c : cases) {
    auto opcode = xinput_opcode_for_hook(display->get(), c.library);
    if (c.refusal) {
      ASSERT_FALSE(opcode) << c.name;
      EXPECT_EQ(opcode.error(), *c.refusal) << c.name;
    } else {
      EXPECT_TRUE(opcode) << c.name << ": " << opcode.error();
    }
  }
}

}  // namespace
}  // namespace tuvo::platform::x11
