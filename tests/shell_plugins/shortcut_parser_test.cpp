#include <gtest/gtest.h>

#include "shell/plugins/global_shortcut.h"

namespace tuvo::shell {
namespace {

TEST(ParseShortcut, AcceptsTheAcceleratorSyntax) {
  struct Case {
    const char* text;
    uint32_t modifiers;
    const char* key;
  };
  for (const Case& c : {
           Case{"CommandOrControl+Shift+Y", Shortcut::Control | Shortcut::Shift, "Y"},
           Case{"ctrl+alt+F5", Shortcut::Control | Shortcut::Alt, "F5"},
           Case{"Super+Space", Shortcut::Super, "Space"},
           Case{"Shift+Y", Shortcut::Shift, "Y"},
           Case{"CmdOrCtrl+Option+k", Shortcut::Control | Shortcut::Alt, "K"},
           Case{"Cmd+Meta+1", Shortcut::Super, "1"},
           Case{" Control + Shift + y ", Shortcut::Control | Shortcut::Shift, "Y"},
           Case{"Alt+F12", Shortcut::Alt, "F12"},
           Case{"Ctrl+Esc", Shortcut::Control, "Escape"},
           Case{"Ctrl+ArrowUp", Shortcut::Control, "Up"},
           Case{"Ctrl+KeyY", Shortcut::Control, "Y"},
           Case{"Ctrl+/", Shortcut::Control, "Slash"},
           Case{"F24", 0, "F24"},
           Case{"Ctrl+Alt+Numpad7", Shortcut::Control | Shortcut::Alt, "Numpad7"},
           Case{"super+numpadadd", Shortcut::Super, "NumpadAdd"},
           Case{"Ctrl+NumpadEnter", Shortcut::Control, "NumpadEnter"},
       }) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
  EXPECT_EQ(parse_shortcut("CommandOrControl+Shift+Y")->text, "CommandOrControl+Shift+Y");
  EXPECT_EQ(*parse_shortcut("shift+ctrl+y"), *parse_shortcut("CommandOrControl+Shift+Y"));
}

TEST(ParseShortcut, RejectsWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  for (const Case& c : {
           Case{"", "the shortcut is empty"},
           Case{"   ", "the shortcut is empty"},
           Case{"Ctrl+", "a key is missing after the last '+'"},
           Case{"Ctrl++Y", "an empty part between '+' signs"},
           Case{"Ctrl+Shift", "there is no key besides the modifiers"},
           Case{"Ctrl+Foo", "unknown key 'Foo'"},
           Case{"Ctrl+Y+U", "more than one key ('Y' and 'U')"},
           Case{"Ctrl+F0", "unknown key 'F0'"},
           Case{"Ctrl+F25", "unknown key 'F25'"},
           Case{"Hyper+Y", "unknown key 'Hyper'"},
           Case{"Ctrl+Numpad10", "unknown key 'Numpad10'"},
       }) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace tuvo::shell
