/*
 * Checks the text of a desktop entry from two sides. Fixed expected strings pin down the quoting
 * and escaping, and a round trip has GLib parse the text and must give back the original program
 * path. The helper for the Exec line first fetches the key's value through the other helper, then
 * splits it into arguments, so the layers come off in the reverse of the order they were put on.
 */
#include "platform/desktop_entry.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tuvo::platform {
namespace {

TEST(ExecQuoting, QuotesReservedCharactersAndDoublesPercent) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  // Quoting and percent doubling are separate rules: "100%" is doubled but stays bare, while the
  // space in "50% off" brings quotes too. An empty argument needs its quotes, or it would vanish
  // from the command line.
  for (const Case& c : std::vector<Case>{
           {"/usr/bin/tuvo", "/usr/bin/tuvo"},
           {"--summon", "--summon"},
           {"/opt/My Apps/tuvo", R"("/opt/My Apps/tuvo")"},
           {"a\"b", R"("a\"b")"},
           {"$HOME", R"("\$HOME")"},
           {"back\\slash", R"("back\\slash")"},
           {"tick`", R"("tick\`")"},
           {"100%", "100%%"},
           {"50% off", R"("50%% off")"},
           {"", R"("")"},
           {"semi;colon", R"("semi;colon")"},
       }) {
    auto quoted = quote_exec_argument(c.arg);
    ASSERT_TRUE(quoted) << c.arg;
    EXPECT_EQ(*quoted, c.quoted) << c.arg;
  }
  EXPECT_FALSE(quote_exec_argument("line\nbreak"));
  EXPECT_FALSE(quote_exec_argument("bell\x07"));
}

TEST(DesktopEntry, EscapesTheExecValueAsAString) {
  auto text = desktop_entry_text({"Tuvo", "Dictation", "/opt/a b/tu\\vo", {"--summon"}});
  ASSERT_TRUE(text) << text.error();
  // The path's single backslash shows the layers. TryExec takes only the string escape and holds
  // two; Exec is quoted first, giving two, and then escaped, giving four. The literals here double
  // each once more.
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tuvo\nComment=Dictation\n"
            "TryExec=/opt/a b/tu\\\\vo\nExec=\"/opt/a b/tu\\\\\\\\vo\" --summon\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(desktop_entry_text({"Tuvo", "", "relative/tuvo", {}}));
}

// A key's value as the desktop reads it: the key file's string escapes undone.
std::optional<std::string> value_as_the_desktop_reads_it(const std::string& entry_text, const char* key) {
  std::optional<std::string> value;
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  if (g_key_file_load_from_data(file, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, &error)) {
    // The lookup runs only after a successful load, so one error pointer serves both calls and is
    // set at most once.
    if (gchar* read = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, &error)) {
      value = read;
      g_free(read);
    }
  }
  if (error != nullptr) {
    // ADD_FAILURE does not return, so the frees below still run and the caller gets an empty
    // optional.
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_key_file_free(file);
  return value;
}

// The Exec line as the desktop reads it: the string value, then the shell-like quoting GLib's
// launcher applies, then "%%" back to "%".
std::vector<std::string> exec_as_the_desktop_reads_it(const std::string& entry_text) {
  std::vector<std::string> argv;
  auto exec = value_as_the_desktop_reads_it(entry_text, G_KEY_FILE_DESKTOP_KEY_EXEC);
  GError* error = nullptr;
  gint argc = 0;
  gchar** parsed = nullptr;
  if (exec && g_shell_parse_argv(exec->c_str(), &argc, &parsed, &error)) {
    for (gint i = 0; i < argc; ++i) {
      std::string arg = parsed[i];
      // The search resumes after the kept percent sign, so it cannot pair with the next one:
      // "%%%%" becomes "%%", not "%".
      for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) arg.erase(at, 1);
      argv.push_back(arg);
    }
    g_strfreev(parsed);
  }
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return argv;
}

TEST(DesktopEntry, EveryRepresentablePathReadsBackUnchanged) {
  for (const std::string program : {
           "/usr/bin/tuvo",
           "/opt/My Apps/tuvo",
           "/home/a\"b/tuvo",
           "/home/it's/tuvo",
           "/x/back\\slash/tu\\\\vo",
           "/x/$HOME/`id`/tuvo",
           "/x/100%/%f/tuvo",
           "/x/semi;colon&amp|pipe>gt<lt~tilde*?#()/tuvo",
           "/x/ leading space/tuvo",
           "/x/=equals/tuvo",
           "/x/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/tuvo",
       }) {
    auto text = desktop_entry_text({"Tuvo", "", program, {"--summon-listener"}});
    ASSERT_TRUE(text) << program << ": " << text.error();
    EXPECT_EQ(exec_as_the_desktop_reads_it(*text), (std::vector<std::string>{program, "--summon-listener"})) << program;
    // TryExec is compared without shell parsing, as it holds a bare path with no quotes or doubled
    // percents.
    EXPECT_EQ(value_as_the_desktop_reads_it(*text, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC), program);
  }
}

TEST(DesktopEntry, PathsThatCannotBeWrittenFailWithAClearText) {
  // The lone \xe9 byte is not valid UTF-8, unlike the accented path in the round trip above.
  for (const std::string program : {"/x/line\nbreak/tuvo", "/x/tab\there", "/x/latin1-\xe9/tuvo", "/x/\x7f"}) {
    auto text = desktop_entry_text({"Tuvo", "", program, {}});
    ASSERT_FALSE(text) << program;
    EXPECT_NE(text.error().find("Exec argument"), std::string::npos) << text.error();
  }
}

}  // namespace
}  // namespace tuvo::platform
