/*
 * Checks how model files are picked by name, how they are found in a directory tree, and which
 * installed model is chosen. The picker tests pass lists of paths that need not exist, so only
 * names count there. The finder, listing and choice tests create real entries in a temporary
 * folder and walk it. Several tests build their folder up step by step, so each expectation
 * depends on the files created before it.
 */
#include "stt/model_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tuvo::stt {
namespace {

namespace fs = std::filesystem;

// GoogleTest constructs a new fixture for each test, so files made in one test are not there in
// the next.
struct ModelFolder : ::testing::Test {
  test::TempDir dir;
  // The parent directories come first because an ofstream does not create them. The stream is a
  // temporary that closes at the end of its statement, so the file is complete on disk when this
  // returns.
  void touch(const fs::path& relative) {
    fs::create_directories((dir.path() / relative).parent_path());
    std::ofstream(dir.path() / relative) << "x";
  }
  // Builds paths without creating anything and keeps the order given, so a case can put the
  // expected file first or last.
  FileList files_named(const std::vector<const char*>& names) {
    FileList out;
    for (const char* n : names) out.push_back(dir.path() / n);
    return out;
  }
};

// A name has to start with the role in the same letter case and end in .onnx. The quantised flag
// is a preference, not a filter: with only decoder.int8.onnx present, that file is taken although
// plain was asked for. Of two equally good names, the case with encoder-1 and encoder-2 expects
// the first.
TEST_F(ModelFolder, StreamingPicksFollowEachRolesPreference) {
  struct Case {
    std::vector<const char*> names;
    const char* role;
    bool prefer_quantised;
    const char* expected;  // nullptr: none
  };
  for (const auto& c : std::vector<Case>{
           {{"encoder.onnx", "encoder.int8.onnx"}, "encoder", true, "encoder.int8.onnx"},
           {{"decoder.int8.onnx", "decoder.onnx"}, "decoder", false, "decoder.onnx"},
           {{"decoder.int8.onnx"}, "decoder", false, "decoder.int8.onnx"},
           {{"joiner-a.onnx", "joiner.int8.onnx"}, "joiner", true, "joiner.int8.onnx"},
           {{"encoder-1.int8.onnx", "encoder-2.int8.onnx"}, "encoder", true, "encoder-1.int8.onnx"},
           {{"Encoder.onnx"}, "encoder", true, nullptr},
           {{"tiny-encoder.onnx"}, "encoder", true, nullptr},
           {{"encoder.onnx.bak"}, "encoder", true, nullptr},
       }) {
    auto picked = pick_stream_model_file(files_named(c.names), c.role, c.prefer_quantised);
    if (c.expected == nullptr) {
      EXPECT_FALSE(picked) << c.role;
    } else {
      // Has to be an ASSERT, since the next line dereferences the result.
      ASSERT_TRUE(picked) << c.expected;
      EXPECT_EQ(picked->filename(), c.expected);
    }
  }
}

// Unlike the streaming picker, this one accepts a prefix such as "tiny-" before the role, and it
// takes no preference flag: the int8 file wins although it is listed second. The ending still
// counts, so .onnx.old is refused.
TEST_F(ModelFolder, WhisperPicksPreferQuantisedAndMatchAnywhereInTheName) {
  auto files =
      files_named({"tiny-encoder.onnx", "tiny-encoder.int8.onnx", "tiny-decoder.onnx", "tiny-decoder.int8.onnx"});
  EXPECT_EQ(pick_whisper_model_file(files, "encoder")->filename(), "tiny-encoder.int8.onnx");
  EXPECT_EQ(pick_whisper_model_file(files, "decoder")->filename(), "tiny-decoder.int8.onnx");
  EXPECT_FALSE(pick_whisper_model_file(files_named({"tiny-encoder.onnx.old"}), "encoder"));
}

// Roles are checked in the order encoder, decoder, joiner, tokens. Adding one file at a time moves
// the error on to the next role, which also proves that the file just added was accepted.
TEST_F(ModelFolder, DiscoveryReportsTheFirstMissingRole) {
  EXPECT_EQ(find_stream_model_files(dir.path()).error(), "model has no encoder .onnx file");
  touch("encoder.onnx");
  EXPECT_EQ(find_stream_model_files(dir.path()).error(), "model has no decoder .onnx file");
  touch("nested/deeper/decoder.onnx");
  EXPECT_EQ(find_stream_model_files(dir.path()).error(), "model has no joiner .onnx file");
  touch("joiner.onnx");
  // A prefixed tokens file is enough for Whisper but not for the streaming model, which still
  // reports tokens.txt as missing until that exact name is added.
  touch("tiny.en-tokens.txt");
  EXPECT_EQ(find_stream_model_files(dir.path()).error(), "model has no tokens.txt");
  auto whisper = find_whisper_model_files(dir.path());
  ASSERT_TRUE(whisper) << whisper.error();
  EXPECT_EQ(whisper->tokens.filename(), "tiny.en-tokens.txt");
  touch("tokens.txt");
  auto stream = find_stream_model_files(dir.path());
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ(stream->decoder, dir.path() / "nested/deeper/decoder.onnx");

  // A second folder is needed because the first already holds an encoder and a decoder, so the
  // earlier Whisper errors could no longer appear.
  test::TempDir empty;
  EXPECT_EQ(find_whisper_model_files(empty.path()).error(), "Whisper model has no encoder file");
  std::ofstream(empty.path() / "a-encoder.onnx") << "x";
  EXPECT_EQ(find_whisper_model_files(empty.path()).error(), "Whisper model has no decoder file");
  std::ofstream(empty.path() / "a-decoder.onnx") << "x";
  EXPECT_EQ(find_whisper_model_files(empty.path()).error(), "Whisper model has no tokens file");
}

TEST_F(ModelFolder, ListingSurvivesLinkLoopsAndKeepsBrokenLinks) {
  touch("a/encoder.onnx");
  // The link points back to the root, so a walk that followed it would meet a/encoder.onnx again
  // as a/loop/a/encoder.onnx, and so on. The count of one and the size limit below rule that out.
  fs::create_directory_symlink(dir.path(), dir.path() / "a" / "loop");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "broken.onnx");
  auto files = list_files_recursive(dir.path());
  EXPECT_EQ(std::count(files.begin(), files.end(), dir.path() / "a/encoder.onnx"), 1);
  EXPECT_EQ(std::count(files.begin(), files.end(), dir.path() / "broken.onnx"), 1);
  EXPECT_LT(files.size(), 5U);
  EXPECT_TRUE(list_files_recursive(dir.path() / "missing").empty());
}

// Opening a FIFO for reading normally blocks until a writer appears, so one with a fitting name
// must be dropped in the listing, before a loader could open it.
TEST_F(ModelFolder, AFifoNamedLikeANetworkFileIsNeverPicked) {
  touch("decoder.onnx");
  touch("joiner.onnx");
  touch("tokens.txt");
  ASSERT_EQ(::mkfifo((dir.path() / "encoder.int8.onnx").c_str(), 0600), 0);
  auto files = list_files_recursive(dir.path());
  EXPECT_EQ(std::count(files.begin(), files.end(), dir.path() / "encoder.int8.onnx"), 0);
  EXPECT_EQ(find_stream_model_files(dir.path()).error(), "model has no encoder .onnx file");
  touch("encoder.onnx");
  auto found = find_stream_model_files(dir.path());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->encoder.filename(), "encoder.onnx");
}

TEST_F(ModelFolder, NamesThatAreNotUtf8MatchNothing) {
  // The byte 0xff never occurs in valid UTF-8. The name otherwise starts with the role and ends in
  // .onnx, so only its encoding can make the picker refuse it.
  FileList files{dir.path() / "encoder\xff.onnx"};
  EXPECT_FALSE(file_name_text(files[0]));
  EXPECT_FALSE(pick_stream_model_file(files, "encoder", true));
}

TEST_F(ModelFolder, ModelChoiceFollowsTheFixedOrder) {
  // The .complete marker alone makes a model count as installed here; no model files are needed
  // beside it.
  auto install = [&](const char* id) { touch(fs::path(id) / ".complete"); };
  EXPECT_FALSE(choose_installed_model(dir.path(), kStreamModelIds));
  touch("stt-stream-zipformer-en-2023-06-26/encoder.onnx");  // no marker: not installed
  install("stt-stream-zipformer-en-20m");
  EXPECT_EQ(*choose_installed_model(dir.path(), kStreamModelIds), "stt-stream-zipformer-en-20m");
  install("stt-stream-zipformer-en-2023-06-26");
  EXPECT_EQ(*choose_installed_model(dir.path(), kStreamModelIds), "stt-stream-zipformer-en-2023-06-26");
  // Both model families share this folder, so the id list passed in decides which of them can be
  // chosen. With both Whisper markers present, tiny-en wins over small-en.
  install("stt-final-whisper-small-en");
  install("stt-final-whisper-tiny-en");
  EXPECT_EQ(*choose_installed_model(dir.path(), kWhisperModelIds), "stt-final-whisper-tiny-en");
}

}  // namespace
}  // namespace tuvo::stt
