/*
 * Tests the word list from its pure helpers up to the commands that store, import and export it.
 * The helper tests run tables of inputs through normalize_words and split_word_lines, whose rules
 * the command tests then meet again through the stored file. The command tests share a fixture
 * that builds an app over one temporary folder and keeps import and export files in another, so
 * the two sets do not mix. Its helpers expect success or failure and hand back the parsed answer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "settings/support/core_app.h"
#include "support/temp_dir.h"
#include "vocabulary/vocabulary.h"
#include "vocabulary/vocabulary_commands.h"
#include "vocabulary/word_file.h"

namespace tuvo::vocabulary {
namespace {

using test::CoreApp;

// Counts pieces, not bytes: 90 times é is 90 characters but 180 bytes in UTF-8.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

Words numbered(std::string_view prefix, size_t count, size_t from = 0) {
  Words out;
  for (size_t i = from; i < from + count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
  return out;
}

struct NormalizeCase {
  std::string name;
  Words input;
  Words expected;
};

TEST(NormalizeWords, CleansDeduplicatesAndBounds) {
  Words six_hundred = numbered("w", 600);
  Words first_five_hundred(six_hundred.begin(), six_hundred.begin() + 500);
  // Repeats must go before the limit of 500 is applied. Cutting the raw 700 words first would
  // leave Kafka and just 300 terms, while the expected list has Kafka and term0 to term498.
  Words repeated(200, "Kafka");
  Words others = numbered("term", 500);
  Words seven_hundred = repeated;
  seven_hundred.insert(seven_hundred.end(), others.begin(), others.end());
  Words kafka_and_499 = {"Kafka"};
  kafka_and_499.insert(kafka_and_499.end(), others.begin(), others.begin() + 499);

  // A word is cut to 80 characters and trimmed again afterwards: 79 letters plus a space fill the
  // 80, and the space then goes. Lower-casing does not turn ß into ss, so Straße and STRASSE stay
  // two words.
  const std::vector<NormalizeCase> cases = {
      {"case duplicates keep the first", {"Kubernetes", "kubernetes", "KUBERNETES"}, {"Kubernetes"}},
      {"inner runs of spaces", {"two   words"}, {"two words"}},
      {"tab between letters is deleted", {"a\tb"}, {"ab"}},
      {"line breaks are deleted", {"x\r\ny"}, {"xy"}},
      {"unicode white space", {"\u00A0new\u3000york\u2003"}, {"new york"}},
      {"C1 controls deleted", {"ab\u0085c\u009F"}, {"abc"}},
      {"100 letters keep 80", {std::string(100, 'q')}, {std::string(80, 'q')}},
      {"cut on a space is trimmed", {std::string(79, 'r') + " tail"}, {std::string(79, 'r')}},
      {"80 characters counted, not bytes", {repeat("é", 90)}, {repeat("é", 80)}},
      {"empty and blank dropped", {"", "   ", "\t", "ok"}, {"ok"}},
      {"unicode lower-casing", {"ÉCOLE", "école", "Straße", "STRASSE"}, {"ÉCOLE", "Straße", "STRASSE"}},
      {"greek final sigma", {"ΟΔΟΣ", "οδο\u03C2"}, {"ΟΔΟΣ"}},
      {"600 distinct keep 500", six_hundred, first_five_hundred},
      {"200 repeats then 500 distinct", seven_hundred, kafka_and_499},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_words(c.input), c.expected) << c.name;
}

struct SplitCase {
  std::string name;
  std::string text;
  Words expected;
};

TEST(SplitWordLines, OneEntryPerLine) {
  // Splitting trims spaces and drops blank and comment lines, but leaves a lone carriage return or
  // a byte-order mark in the entry. Deleting carriage returns is left to normalize_words.
  const std::vector<SplitCase> cases = {
      {"windows line endings, comments, blanks, indents",
       "alpha\r\n# comment\r\n\r\n   beta  \r\n  # indented\r\ngamma",
       {"alpha", "beta", "gamma"}},
      {"separators do not split", "Postgres, Redis\nk8s; helm", {"Postgres, Redis", "k8s; helm"}},
      {"carriage returns alone do not end lines", "one\rtwo\rthree", {"one\rtwo\rthree"}},
      {"final line feed", "a\nb\n", {"a", "b"}},
      {"empty text", "", {}},
      {"byte-order mark stays", "\xEF\xBB\xBFword", {"\xEF\xBB\xBFword"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_word_lines(c.text), c.expected) << c.name;
}

TEST(WordsFileText, EndsEveryEntryWithALineFeed) {
  EXPECT_EQ(words_file_text({}), "");
  EXPECT_EQ(words_file_text({"alpha", "beta"}), "alpha\nbeta\n");
}

struct VocabularyCommands : ::testing::Test {
  test::TempDir dir;
  test::TempDir files;
  // Declared last, so the app is destroyed before the two temporary folders are.
  std::unique_ptr<CoreApp> core;

  void SetUp() override { core = make_app(); }
  std::unique_ptr<CoreApp> make_app() {
    return std::make_unique<CoreApp>(
        dir.path(), test::CoreAppOptions{.commands = test::routes_for({
                                             {"get_vocabulary", commands::Run::Quick, get_vocabulary},
                                             {"set_vocabulary", commands::Run::Quick, set_vocabulary},
                                             {"add_vocabulary", commands::Run::Quick, add_vocabulary},
                                             {"vocabulary_import", commands::Run::Task, vocabulary_import},
                                             {"vocabulary_export", commands::Run::Task, vocabulary_export},
                                         })});
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // command the body is still parsed, and the error text has by then been reported.
  Json call(const std::string& command, Json args = Json::object()) {
    auto answer = core->invoke(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return Json::parse(answer.body);
  }
  // A failed command answers with a JSON string; another type makes get throw, which fails the
  // test.
  std::string failure(const std::string& command, Json args) {
    auto answer = core->invoke(command, std::move(args));
    EXPECT_FALSE(answer.ok) << command;
    return Json::parse(answer.body).get<std::string>();
  }
  std::filesystem::path file(const std::string& name, std::string_view bytes) {
    auto path = files.path() / name;
    test::write_text_file(path, bytes);
    return path;
  }
  Json stored() { return test::read_json_file(dir.path() / "vocabulary.json"); }
};

TEST_F(VocabularyCommands, SetStoresTheCleanedListAndAnswersIt) {
  EXPECT_EQ(call("get_vocabulary"), Json::array());
  auto answer = call("set_vocabulary", {{"words", {"Kubernetes", "kubernetes", " two   words "}}});
  EXPECT_EQ(answer, Json({"Kubernetes", "two words"}));
  EXPECT_EQ(stored(), Json({{"words", {"Kubernetes", "two words"}}}));
  EXPECT_EQ(call("get_vocabulary"), answer);
}

TEST_F(VocabularyCommands, ArgumentsAreChecked) {
  EXPECT_NE(failure("set_vocabulary", {{"words", {"a", 3}}}).find("words"), std::string::npos);
  EXPECT_NE(failure("add_vocabulary", Json::object()).find("word"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "vocabulary.json"));
}

TEST_F(VocabularyCommands, AddAppendsUnlessEmptyDuplicateOrFull) {
  call("set_vocabulary", {{"words", {"Redis"}}});
  for (std::string word : {"", "   ", "REDIS"}) {
    EXPECT_EQ(call("add_vocabulary", {{"word", word}}), Json({"Redis"})) << word;
  }
  EXPECT_EQ(call("add_vocabulary", {{"word", " Kafka "}}), Json({"Redis", "Kafka"}));
  // With 500 words stored the list is full, so the new word is dropped and no old one makes room
  // for it.
  auto full = numbered("w", 500);
  call("set_vocabulary", {{"words", full}});
  EXPECT_EQ(call("add_vocabulary", {{"word", "extra"}}), Json(full));
}

TEST_F(VocabularyCommands, StoredListWithOneBadElementReadsEmptyAndIsKeptAside) {
  const std::string bad = R"({"words":["keep me",7]})";
  test::write_text_file(dir.path() / "vocabulary.json", bad);
  // The file was put in place behind the app made in SetUp, so a new app is started over it.
  core = make_app();
  EXPECT_EQ(call("get_vocabulary"), Json::array());
  EXPECT_EQ(call("add_vocabulary", {{"word", "new"}}), Json({"new"}));
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("vocabulary.json.unreadable-")) {
      ++copies;
      EXPECT_EQ(test::read_json_file(entry.path()), Json::parse(bad));
      EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
  EXPECT_EQ(copies, 1);
  // Only an unreadable value is copied: the next save replaces a readable one in place.
  call("add_vocabulary", {{"word", "newer"}});
  int after = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    after += entry.path().filename().string().starts_with("vocabulary.json.unreadable-") ? 1 : 0;
  }
  EXPECT_EQ(after, 1);
}

TEST_F(VocabularyCommands, ImportAppendsFileLinesAfterStoredEntries) {
  call("set_vocabulary", {{"words", {"Alpha"}}});
  // The stored Alpha comes first and so wins over the file's alpha, and the line with a comma
  // stays one entry.
  auto path = file("words.txt", "# my words\r\nalpha\r\n  Beta \r\n\r\nPostgres, Redis\r\n");
  EXPECT_EQ(call("vocabulary_import", {{"path", path.string()}}), Json({"Alpha", "Beta", "Postgres, Redis"}));
  EXPECT_EQ(stored()["words"], Json({"Alpha", "Beta", "Postgres, Redis"}));
}

TEST_F(VocabularyCommands, ImportEdgeCases) {
  call("set_vocabulary", {{"words", {"kept"}}});
  // Thirty times word and a carriage return is one line of 150 characters. The carriage returns
  // are deleted first, leaving 120 letters, and the cut to 80 keeps 20 words. Cutting first would
  // leave 64 letters.
  std::string cr_only;
  for (int i = 0; i < 30; ++i) cr_only += "word\r";
  std::string cr_expected = repeat("word", 20);

  struct Case {
    std::string name;
    std::filesystem::path path;
    Json expected;  // the list, or the failure message
    bool ok;
  };
  std::filesystem::create_directory(files.path() / "folder");
  std::filesystem::create_symlink(file("target.txt", "linked\n"), files.path() / "link.txt");
  const std::string exact(kMaxImportBytes, 'x');
  // Each line is 8 bytes, so the limit must divide by 8 to be hit exactly, which the assertion
  // below checks. The repeated lines collapse into one entry.
  std::string exact_lines = repeat("abcdefg\n", kMaxImportBytes / 8);
  ASSERT_EQ(exact_lines.size(), kMaxImportBytes);
  // Opening a FIFO to read normally waits for a writer, and none exists here, so an import that
  // did so would hang the test.
  ASSERT_EQ(::mkfifo((files.path() / "fifo").c_str(), 0600), 0);

  // The file calls write their files while the table is built. The UTF-16 text is given its length
  // of 8 because a string made from the bare literal would end at the first zero byte.
  const std::vector<Case> cases = {
      {"missing file", files.path() / "missing.txt", "The file could not be read.", false},
      {"a folder", files.path() / "folder", "That is not a file.", false},
      {"a device", "/dev/null", "That is not a file.", false},
      {"a FIFO does not hang", files.path() / "fifo", "That is not a file.", false},
      {"one byte too big", file("big.txt", exact + "x"), "That file is too big for a word list (1 MB at most).", false},
      {"UTF-16 text", file("utf16.txt", std::string("w\0o\0r\0d\0", 8)), "That does not look like a text file.", false},
      {"exactly the limit is read", file("exact.txt", exact_lines), Json({"kept", "abcdefg"}), true},
      {"empty file", file("empty.txt", ""), Json({"kept"}), true},
      {"carriage returns only", file("cr.txt", cr_only), Json({"kept", cr_expected.substr(0, 80)}), true},
      {"symbolic link followed", files.path() / "link.txt", Json({"kept", "linked"}), true},
      {"invalid UTF-8 replaced", file("latin1.txt", "caf\xE9\n"), Json({"kept", "caf\uFFFD"}), true},
  };
  for (const auto& c : cases) {
    // Resets the list so that words imported by an earlier case do not show up in this one.
    call("set_vocabulary", {{"words", {"kept"}}});
    auto answer = core->invoke("vocabulary_import", {{"path", c.path.string()}});
    EXPECT_EQ(answer.ok, c.ok) << c.name << ": " << answer.body;
    EXPECT_EQ(Json::parse(answer.body), c.expected) << c.name;
    if (!c.ok) {
      EXPECT_EQ(stored()["words"], Json({"kept"})) << c.name;
    }
  }
}

TEST_F(VocabularyCommands, ExportWritesTheStoredListAtomically) {
  auto target = files.path() / "out.txt";
  EXPECT_EQ(call("vocabulary_export", {{"path", target.string()}}), Json(nullptr));
  EXPECT_EQ(std::filesystem::file_size(target), 0U);

  call("set_vocabulary", {{"words", {"alpha", "beta"}}});
  // Longer old contents would leave a tail behind if the export wrote over them without
  // truncating.
  test::write_text_file(target, "old contents that are longer than the new ones");
  EXPECT_EQ(call("vocabulary_export", {{"path", target.string()}}), Json(nullptr));
  std::ifstream in(target, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text, "alpha\nbeta\n");
  // A temporary file left next to the target would show up as a second entry.
  for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
    EXPECT_EQ(entry.path(), target) << "left behind: " << entry.path();
  }
}

TEST_F(VocabularyCommands, ExportRefusesWhatIsNotARegularFile) {
  call("set_vocabulary", {{"words", {"alpha"}}});
  ASSERT_EQ(::mkfifo((files.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(files.path() / "folder");
  for (const auto& path : {files.path() / "fifo", files.path() / "folder", files.path() / "no-such-dir" / "out.txt"}) {
    EXPECT_EQ(failure("vocabulary_export", {{"path", path.string()}}), "The file could not be saved.") << path;
  }
  // Renaming a finished file onto the FIFO could succeed and replace it, so its type is checked
  // after the refusal.
  EXPECT_TRUE(std::filesystem::is_fifo(files.path() / "fifo"));
}

TEST_F(VocabularyCommands, ConcurrentImportsAndAddsLoseNothing) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "file" + std::to_string(i) + "\n";
  auto path = file("many.txt", lines);
  std::vector<std::thread> importers;
  importers.reserve(4);
  for (int i = 0; i < 4; ++i) {
    // Runs the command function directly on its own thread while the test thread adds words
    // through invoke, so that reads and writes of the list can overlap.
    importers.emplace_back([&] {
      shell::Invocation import;
      import.command = "vocabulary_import";
      import.args = {{ "path", path.string() }};
      vocabulary_import(core->app(), import);
    });
  }
  for (int i = 0; i < 40; ++i) call("add_vocabulary", {{"word", "added" + std::to_string(i)}});
  for (auto& t : importers) t.join();
  auto words = call("get_vocabulary");
  // The four imports bring the same 40 words, which count once, and the adds bring 40 more. That
  // is well below 500, so a smaller count means an update was overwritten.
  EXPECT_EQ(words.size(), 80U);
}

}  // namespace
}  // namespace tuvo::vocabulary
