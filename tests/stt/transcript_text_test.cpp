/*
 * Checks the text helpers between the recogniser and the user: tidying case and spacing, adding a
 * closing stop, reading the text out of the engine's JSON, and formatting the median latency. Each
 * helper is called directly with literal strings or numbers, so no model is needed.
 */
#include "stt/transcript_text.h"

#include <gtest/gtest.h>

#include "stt/stream_recognizer.h"

namespace tuvo::stt {
namespace {

TEST(TidyTranscript, FollowsTheCaseAndWordRules) {
  struct Case {
    const char* raw;
    const char* tidy;
  };
  for (const auto& c : std::vector<Case>{
           {"HELLO WORLD", "Hello world"},
           {"  HELLO   WORLD \t", "Hello world"},
           {"i think i'm done", "I think I'm done"},
           {"I THINK I'M DONE", "I think I'm done"},
           {"NASA and the iPhone", "NASA and the iPhone"},
           {"i' is left", "I' is left"},
           {"i\u2019m typographic", "I\u2019m typographic"},
           {"", ""},
           {" \u00a0\u2003 ", ""},
           {"\u00DFTRASSE", "SSTRASSE"},
           {"\u00e9t\u00e9 FOO", "\u00c9t\u00e9 FOO"},
           {"\u2003HELLO\u3000WORLD\u2003", "Hello world"},
       }) {
    EXPECT_EQ(tidy_transcript(c.raw), c.tidy) << c.raw;
  }
}

TEST(TidyTranscript, MapsOnlyTheLoneIAndIApostropheWords) {
  EXPECT_EQ(map_transcript_word("i"), "I");
  EXPECT_EQ(map_transcript_word("i'd"), "I'd");
  // Nothing follows the apostrophe, so the word rule leaves it alone. The capital in "I' is left"
  // above comes from starting the text.
  EXPECT_EQ(map_transcript_word("i'"), "i'");
  EXPECT_EQ(map_transcript_word("it"), "it");
}

TEST(ClosingStop, IsAddedUnlessTheTextAlreadyEndsASentence) {
  EXPECT_EQ(with_closing_stop("Hello world"), "Hello world.");
  EXPECT_EQ(with_closing_stop("Done."), "Done.");
  EXPECT_EQ(with_closing_stop("Really?"), "Really?");
  EXPECT_EQ(with_closing_stop("Wow!"), "Wow!");
}

TEST(StreamResult, TakesOnlyTheTextMember) {
  EXPECT_EQ(result_text(R"({"text": " HELLO", "tokens": []})"), " HELLO");
  EXPECT_EQ(result_text(nullptr), "");
  EXPECT_EQ(result_text("not json"), "");
  EXPECT_EQ(result_text(R"(["text"])"), "");
  // The literal is split because \xff followed directly by b would be read as one longer hex
  // escape.
  EXPECT_EQ(sanitize_utf8("a\xff"
                          "b"),
            "a\uFFFD"
            "b");
}

TEST(MedianLatency, IsTheUpperMiddleInMillisecondsWithOneDecimal) {
  EXPECT_EQ(median_latency_text({}), "n/a");
  EXPECT_EQ(median_latency_text({1500}), "1.5");
  // Sorted, the values are 1000, 2000, 3000 and 4000. Index 4 / 2 = 2 picks 3000, with no
  // averaging of the two middle values.
  EXPECT_EQ(median_latency_text({4000, 1000, 3000, 2000}), "3.0");
}

}  // namespace
}  // namespace tuvo::stt
