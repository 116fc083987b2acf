/*
 * Runs download_file against a loopback HTTP server and checks the file left on disk, the requests
 * sent and the progress reported. The Downloader fixture holds what a run shares: the destination
 * and its .part neighbour in a temporary folder, a cancel flag, a progress recorder and a
 * pretended amount of free space. A test puts files in place, scripts the server's answers, starts
 * the download and reads the outcome from those members and from the server's request list. The
 * later tests call the digest code, the Content-Range parser, the space arithmetic and the error
 * texts directly, with no server.
 */
#include "download/downloader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "download/digest_worker.h"
#include "download/sha256.h"
#include "support/loopback_server.h"
#include "support/sha256_text.h"
#include "support/temp_dir.h"

namespace tuvo::download {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::HttpExchange;
using test::LoopbackServer;

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// content mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
// Steps of 7 modulo 26 give a, h, o, v, c and so on, visiting the whole alphabet before repeating.
// Neighbouring bytes differ, so a piece lost, doubled or shifted generally shows in the content.
std::string payload(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
  return out;
}

// Answers GET with the content, honouring "Range: bytes=N-".
void serve_content(HttpExchange& x, const std::string& content) {
  std::string range = x.header("range");
  if (range.starts_with("bytes=")) {
    // stoul stops at the dash, so "bytes=30000-" gives 30000. Content-Range counts its last byte
    // inclusively, hence the size minus one below.
    size_t first = std::stoul(range.substr(6));
    x.respond(206, "Partial Content", content.substr(first),
              {"Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(content.size() - 1) + "/" +
               std::to_string(content.size())});
    return;
  }
  x.respond(200, "OK", content);
}

// Records each report in order. The callback keeps a pointer to this object, which must therefore
// outlive the download; tests read calls without the lock, once the download has returned.
struct Progress {
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> calls;
  ProgressCallback callback() {
    return [this](uint64_t received, std::optional<uint64_t> total) {
      std::lock_guard lock(mutex);
      calls.emplace_back(received, total);
    };
  }
};

class Downloader : public ::testing::Test {
 protected:
  DownloadClient client() {
    auto made = create_download_client();
    EXPECT_TRUE(made.ok());
    DownloadClient c = std::move(made.value());
    // Two delays allow three attempts in all, the first and two retries, and their shortness keeps
    // the retry tests quick.
    c.retry_delays = {20ms, 50ms};
    // Stands in for the real disk probe: it answers with free_bytes and remembers which folder was
    // asked about.
    c.free_space = [this](const fs::path& folder) -> Result<uint64_t, std::error_code> {
      probed_folder = folder;
      return free_bytes;
    };
    return c;
  }
  // Makes a fresh client each time, but the files, progress and cancel flag carry over, so a
  // second run in one test starts from what the first left behind.
  Result<void, DownloadError> run(const std::string& url, const std::optional<std::string>& digest = std::nullopt) {
    return download_file(client(), url, dest, digest, progress.callback(), cancel);
  }

  test::TempDir dir;
  fs::path dest = dir.path() / "models" / "file.bin";
  fs::path part = dir.path() / "models" / "file.bin.part";
  Progress progress;
  // Atomic because the cancel tests set it from a second thread while the download reads it.
  std::atomic<bool> cancel{false};
  // The largest value lets the space check pass unless a test lowers it.
  uint64_t free_bytes = UINT64_MAX;
  fs::path probed_folder;
};

TEST_F(Downloader, DownloadsAndVerifies) {
  const std::string content = payload(200'000);
  LoopbackServer server([&](HttpExchange& x) { serve_content(x, content); });
  // The digest comes in upper case with spaces and a newline around it, so this passes only if it
  // is trimmed and compared without regard to case. The test does not create the models folder
  // itself either.
  auto result = run(
      server.url("/f"), "  " + [&] {
        std::string upper = test::sha256_of(content);
        for (auto& c : upper) c = static_cast<char>(std::toupper(c));
        return upper;
      }() + "\n");
  ASSERT_TRUE(result.ok()) << describe_download_error(result.error());
  EXPECT_EQ(read_file(dest), content);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t{0}, std::optional<uint64_t>(200'000)));
  EXPECT_EQ(progress.calls.back(), std::make_pair(uint64_t{200'000}, std::optional<uint64_t>(200'000)));
  EXPECT_EQ(server.requests()[0].header("user-agent"), "Tuvo-model-downloader");
  // The probe must be given the folder, since the file itself does not exist yet.
  EXPECT_EQ(probed_folder, dest.parent_path());
}

TEST_F(Downloader, ExistingVerifiedDestinationNeedsNoRequest) {
  fs::create_directories(dest.parent_path());
  write_file(dest, "ready");
  LoopbackServer server([&](HttpExchange& x) { serve_content(x, "other"); });
  ASSERT_TRUE(run(server.url("/f"), test::sha256_of("ready")).ok());
  // The matching digest settles it: the server would have sent "other", and the one report gives
  // the file's own 5 bytes as both received and total.
  EXPECT_TRUE(server.requests().empty());
  ASSERT_EQ(progress.calls.size(), 1u);
  EXPECT_EQ(progress.calls[0], std::make_pair(uint64_t{5}, std::optional<uint64_t>(5)));
}

// With no digest there is nothing to prove the old file right, so it is downloaded anew and
// replaced.
TEST_F(Downloader, ExistingDestinationWithoutDigestIsFetchedAgain) {
  fs::create_directories(dest.parent_path());
  write_file(dest, "stale");
  LoopbackServer server([&](HttpExchange& x) { serve_content(x, "fresh content"); });
  ASSERT_TRUE(run(server.url("/f")).ok());
  EXPECT_EQ(read_file(dest), "fresh content");
}

TEST_F(Downloader, ResumesWithRange) {
  const std::string content = payload(100'000);
  fs::create_directories(dest.parent_path());
  write_file(part, content.substr(0, 30'000));
  LoopbackServer server([&](HttpExchange& x) { serve_content(x, content); });
  free_bytes = 77'000;  // exactly the 70,000 still to come plus 10 %
  // The digest covers the whole content, so the 30,000 bytes already on disk must be hashed along
  // with the 70,000 that arrive.
  ASSERT_TRUE(run(server.url("/f"), test::sha256_of(content)).ok());
  EXPECT_EQ(read_file(dest), content);
  EXPECT_EQ(server.requests()[0].header("range"), "bytes=30000-");
  // Progress starts from what is already on disk, and the total is that of the whole file, not of
  // the part still to come.
  EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t{30'000}, std::optional<uint64_t>(100'000)));
}

TEST_F(Downloader, NotEnoughSpaceKeepsThePartialFile) {
  const std::string content = payload(100'000);
  fs::create_directories(dest.parent_path());
  write_file(part, content.substr(0, 30'000));
  LoopbackServer server([&](HttpExchange& x) { serve_content(x, content); });
  // One byte short of the 77,000 needed for the remaining 70,000 plus a tenth.
  free_bytes = 76'999;
  auto result = run(server.url("/f"));
  ASSERT_FALSE(result.ok());
  auto* space = std::get_if<NotEnoughSpace>(&result.error());
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->needed, 77'000u);
  EXPECT_EQ(space->available, 76'999u);
  EXPECT_EQ(fs::file_size(part), 30'000u);
  // A single request shows that a full disk is not treated as something to retry.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Downloader, ServerIgnoringRangeRestartsFromZero) {
  const std::string content = payload(5'000);
  fs::create_directories(dest.parent_path());
  write_file(part, "garbage that is not the start");
  // A 200 carries the whole file even though a range was asked for. The old partial must be
  // overwritten, not appended to, and this same answer is used without a second request.
  LoopbackServer server([&](HttpExchange& x) { x.respond(200, "OK", content); });
  ASSERT_TRUE(run(server.url("/f"), test::sha256_of(content)).ok());
  EXPECT_EQ(read_file(dest), content);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Downloader, UnexpectedRangeDeletesThePartialAndRetriesFromZero) {
  const std::string content = payload(5'000);
  fs::create_directories(dest.parent_path());
  write_file(part, content.substr(0, 1'000));
  LoopbackServer server([&](HttpExchange& x) {
    if (!x.header("range").empty()) {
      // The answer starts at 500 although 1000 was asked for; appending it would repeat 500 bytes.
      // The partial is dropped and the next request carries no Range.
      x.respond(206, "Partial Content", content.substr(500), {"Content-Range: bytes 500-4999/5000"});
    } else {
      x.respond(200, "OK", content);
    }
  });
  ASSERT_TRUE(run(server.url("/f"), test::sha256_of(content)).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("range"), "bytes=1000-");
  EXPECT_EQ(seen[1].header("range"), "");
  EXPECT_EQ(read_file(dest), content);
}

TEST_F(Downloader, RangeNotSatisfiableCompleteOrStale) {
  const std::string content = payload(3'000);
  fs::create_directories(dest.parent_path());
  {
    // The partial is as long as the total in the 416 answer, 3000 bytes, so it counts as complete.
    // This server never sends a body, so success can come only from the file on disk.
    write_file(part, content);
    LoopbackServer server(
        [&](HttpExchange& x) { x.respond(416, "Range Not Satisfiable", "", {"Content-Range: bytes */3000"}); });
    ASSERT_TRUE(run(server.url("/f"), test::sha256_of(content)).ok());
    EXPECT_EQ(read_file(dest), content);
  }
  {
    fs::remove(dest);
    // Here 100 bytes do not match the total of 3000, so the same status means a stale partial, and
    // a second request fetches everything from zero.
    write_file(part, content.substr(0, 100));
    LoopbackServer server([&](HttpExchange& x) {
      if (!x.header("range").empty()) {
        x.respond(416, "Range Not Satisfiable", "", {"Content-Range: bytes */3000"});
      } else {
        x.respond(200, "OK", content);
      }
    });
    ASSERT_TRUE(run(server.url("/f")).ok());
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(read_file(dest), content);
  }
}

TEST_F(Downloader, RetriesTransientStatusesThenGivesUp) {
  int calls = 0;
  LoopbackServer flaky([&](HttpExchange& x) {
    if (++calls == 1) return (void)x.respond(429, "Too Many Requests", "");
    x.respond(200, "OK", "ok");
  });
  // The 429 is followed by a wait and a second attempt, which succeeds.
  ASSERT_TRUE(run(flaky.url("/f")).ok());
  EXPECT_EQ(calls, 2);

  LoopbackServer down([&](HttpExchange& x) { x.respond(503, "Service Unavailable", ""); });
  fs::remove(dest);
  auto result = run(down.url("/f"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(describe_download_error(result.error()), "Download failed: HTTP 503");
  // The first attempt and one more after each of the two delays.
  EXPECT_EQ(down.requests().size(), 3u);
}

TEST_F(Downloader, OtherStatusesEndAtOnce) {
  LoopbackServer server([&](HttpExchange& x) { x.respond(404, "Not Found", ""); });
  auto result = run(server.url("/f"));
  ASSERT_FALSE(result.ok());
  // A status that is not retried has its own wording, unlike the "Download failed: HTTP 503" left
  // when the retries run out.
  EXPECT_EQ(describe_download_error(result.error()), "The server answered with HTTP 404.");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Downloader, EarlyCloseResumesWhereItStopped) {
  const std::string content = payload(10'000);
  LoopbackServer server([&](HttpExchange& x) {
    if (x.header("range").empty()) {
      // Promises 10,000 bytes but sends 4,000 before the handler returns, so the body ends early.
      x.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + content.substr(0, 4'000));
      return;
    }
    serve_content(x, content);
  });
  ASSERT_TRUE(run(server.url("/f"), test::sha256_of(content)).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The retry within the same run continues from the 4,000 bytes kept, and the digest must come
  // out right across both attempts.
  EXPECT_EQ(seen[1].header("range"), "bytes=4000-");
  EXPECT_EQ(read_file(dest), content);
}

TEST_F(Downloader, DigestMismatchDeletesAndDoesNotRetry) {
  LoopbackServer server([&](HttpExchange& x) { x.respond(200, "OK", "tampered"); });
  // A well-formed digest that does not belong to the content, so the failure comes from the
  // comparison and not from its form.
  auto result = run(server.url("/f"), std::string(64, 'a'));
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(std::holds_alternative<Corrupted>(result.error()));
  EXPECT_EQ(describe_download_error(result.error()), "The downloaded file is corrupted (expected checksum " +
                                                         std::string(64, 'a') + ", got " + test::sha256_of("tampered") +
                                                         "). It was deleted; please try again.");
  EXPECT_EQ(describe_update_download_error(result.error()),
            "The downloaded file did not match its checksum, so it was deleted. Please try again.");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(dest));
  // A mismatch is final: the same address is not asked again, and neither the partial nor the
  // destination remains.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Downloader, CancelDuringARetryWait) {
  LoopbackServer server([&](HttpExchange& x) { x.respond(503, "Service Unavailable", ""); });
  auto c = client();
  // Delays far longer than the 2 s limit below, so the test passes only if the wait itself notices
  // the flag. It calls download_file directly because run would make a client with short delays.
  c.retry_delays = {10s, 10s};
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto result = download_file(c, server.url("/f"), dest, std::nullopt, nullptr, cancel);
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // still joinable would end the program.
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(describe_download_error(result.error()), "The download was cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Downloader, CancelDuringAStalledBodyKeepsThePartialFile) {
  LoopbackServer server([&](HttpExchange& x) {
    // Sends 100 of the 1000 bytes promised and then goes quiet, so the cancel must be noticed
    // while no data arrives.
    x.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'x'));
    x.stall(20s);
  });
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto result = run(server.url("/f"));
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(std::holds_alternative<Cancelled>(result.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Cancelling leaves the bytes received so far in place, ready for a later resume.
  EXPECT_EQ(fs::file_size(part), 100u);
}

TEST_F(Downloader, ProgressDuringTheBodyIsThinnedToTenASecond) {
  const std::string content = payload(600'000);
  LoopbackServer server([&](HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nContent-Length: 600000\r\n\r\n");
    // A hundred pieces of 6,000 bytes with 5 ms after each, so the body takes at least half a
    // second.
    for (size_t at = 0; at < content.size(); at += 6'000) {
      x.send(std::string_view(content).substr(at, 6'000));
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(server.url("/f"), test::sha256_of(content)).ok());
  // Dividing this by 100ms gives a whole number: 520 ms counts as 5, which allows at most 7
  // reports with the first and the last.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(read_file(dest), content);
  ASSERT_GE(progress.calls.size(), 2u);
  EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t{0}, std::optional<uint64_t>(600'000)));
  EXPECT_EQ(progress.calls.back(), std::make_pair(uint64_t{600'000}, std::optional<uint64_t>(600'000)));
  // A hundred pieces over half a second or more: the start, one report per 100 ms, the end.
  EXPECT_LE(progress.calls.size(), static_cast<size_t>(took / 100ms) + 2);
  // The received count may stand still between reports but must not go back.
  for (size_t i = 1; i < progress.calls.size(); ++i) EXPECT_LE(progress.calls[i - 1].first, progress.calls[i].first);
}

TEST_F(Downloader, DigestOfAResumedFileOfManyBlocks) {
  // Sizes that straddle the digest's 1 MiB blocks, on disk and in the body.
  const std::string content = payload((size_t{3} << 20) + 12'345);
  // Nothing on disk, exactly one block, one byte more, and a size that ends inside the third
  // block, so the body starts both on and off a block boundary.
  for (size_t existing : {size_t{0}, size_t{1} << 20, (size_t{1} << 20) + 1, size_t{2'500'000}}) {
    // Without this the previous round's file would match the digest and the run would end with no
    // request.
    fs::remove(dest);
    fs::create_directories(dest.parent_path());
    if (existing > 0) write_file(part, content.substr(0, existing));
    LoopbackServer server([&](HttpExchange& x) { serve_content(x, content); });
    auto result = run(server.url("/f"), test::sha256_of(content));
    ASSERT_TRUE(result.ok()) << existing << ": " << describe_download_error(result.error());
    EXPECT_EQ(read_file(dest), content) << existing;
  }
}

TEST(Sha256, GivesTheKnownDigests) {
  struct Case {
    std::string input;
    std::string_view digest;
  };
  // The 56-byte input leaves no room for the padding and length in its 64-byte block, so a second
  // one is needed. The other tests rely on sha256_of, which is checked here against fixed values.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::sha256_of(c.input), c.digest) << c.input.size();
}

TEST(DigestWorker, MatchesTheDigestOfTheWholeInAnyPieces) {
  const std::string content = payload((size_t{5} << 20) + 777);
  for (size_t piece :
       {size_t{1}, size_t{4'093}, size_t{65'536}, size_t{1} << 20, (size_t{1} << 20) + 3, content.size()}) {
    // Single bytes are tried on a shorter input, as millions of one-byte updates would be slow.
    const size_t bytes = piece == 1 ? 100'000 : content.size();
    DigestWorker worker(Sha256::create().value());
    for (size_t at = 0; at < bytes; at += piece)
      worker.update(std::string_view(content).substr(at, std::min(piece, bytes - at)));
    EXPECT_EQ(format_hex_digest(worker.finish().value()), test::sha256_of(std::string_view(content).substr(0, bytes)))
        << piece;
  }
  // Finishing without any update must give the digest of empty input.
  DigestWorker empty(Sha256::create().value());
  EXPECT_EQ(format_hex_digest(empty.finish().value()), test::sha256_of(""));
  // Ended with bytes still queued: nothing hangs.
  auto dropped = std::make_unique<DigestWorker>(Sha256::create().value());
  dropped->update(content);
  dropped.reset();
}

TEST(DownloadPieces, ParseContentRange) {
  struct Case {
    std::string_view text;
    std::optional<ContentRange> want;
  };
  // Only the start and the total are kept from a range; its last byte is not, which is why "bytes
  // 3/9" with no end still parses.
  auto span = [](uint64_t first, std::optional<uint64_t> total) {
    return ContentRange{ContentRangeSpan{first, total}};
  };
  auto unsat = [](std::optional<uint64_t> total) { return ContentRange{ContentRangeUnsatisfied{total}}; };
  // The unit must be lower case, though a leading space and plus signs are accepted.
  // 18446744073709551616 is 2^64, one more than uint64_t holds, and is refused instead of wrapping
  // to 0.
  const Case cases[] = {
      {"bytes 0-99/100", span(0, 100)},
      {" bytes 5-9/*", span(5, std::nullopt)},
      {"bytes */42", unsat(42)},
      {"bytes */*", unsat(std::nullopt)},
      {"bytes +7-9/+10", span(7, 10)},
      {"Bytes 0-1/2", std::nullopt},
      {"bytes 0-1", std::nullopt},
      {"bytes x-1/2", std::nullopt},
      {"bytes 18446744073709551616-/1", std::nullopt},
      {"bytes 3/9", span(3, 9)},
  };
  for (const auto& c : cases) {
    auto got = parse_content_range(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    // The kinds must agree before the fields are compared, since std::get throws when the other
    // alternative is held.
    ASSERT_EQ(got->index(), c.want->index()) << c.text;
    if (auto* s = std::get_if<ContentRangeSpan>(&*got)) {
      EXPECT_EQ(s->first, std::get<ContentRangeSpan>(*c.want).first) << c.text;
      EXPECT_EQ(s->total, std::get<ContentRangeSpan>(*c.want).total) << c.text;
    } else {
      EXPECT_EQ(std::get<ContentRangeUnsatisfied>(*got).total, std::get<ContentRangeUnsatisfied>(*c.want).total)
          << c.text;
    }
  }
}

TEST(DownloadPieces, SpaceArithmeticSaturatesAndFullDisksMapAlike) {
  // A tenth is added to the size; near the top of the range the sum stops at UINT64_MAX, as
  // wrapping round would make a huge file seem to need almost nothing.
  EXPECT_EQ(needed_space(100'000'000), 110'000'000u);
  EXPECT_EQ(needed_space(UINT64_MAX - 5), UINT64_MAX);
  EXPECT_EQ(describe_download_error(NotEnoughSpace{110'000'000, 105'000'000}),
            "Not enough free disk space: 110 MB needed, 105 MB available.");
  // A full disk and an exhausted quota share this text, which leaves out the operation; other
  // errors, such as EIO below, name it and add the system's message.
  const std::string full =
      "Download failed: The disk is full. Free some space and try again; the download continues where it stopped.";
  EXPECT_EQ(describe_download_error(map_io_error("write", std::error_code(ENOSPC, std::generic_category()))), full);
  EXPECT_EQ(describe_download_error(map_io_error("write", std::error_code(EDQUOT, std::generic_category()))), full);
  EXPECT_EQ(describe_download_error(map_io_error("flush", std::error_code(EIO, std::generic_category()))),
            "Download failed: flush: Input/output error");
  // The real probe, which the fixture replaces, is tried on the root folder.
  EXPECT_TRUE(probe_free_space("/").ok());
}

}  // namespace
}  // namespace tuvo::download
