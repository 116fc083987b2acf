// The downloader against curl on loopback, in interleaved rounds, with the file served by a
// child process (so the server's work is not in the measured process): tuvo's download with and
// without the expected digest against `curl -o` followed by `sync` of the file (tuvo hashes and
// syncs the file before renaming it; curl does neither), and against `curl -o` alone. Then the
// file digest against sha256sum, and unpacking against tar. Ratios are times over the floor's
// time, pair by pair within a round (below 1 is faster), printed as min / median / max.
//
//   download_bench [--mib 500] [--rounds 7]

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/rounds.h"
#include "download/downloader.h"
#include "download/sha256.h"
#include "download/unpack.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tuvo;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void run_tool(std::vector<std::string> argv) {
  platform::ProcessOptions options;
  options.argv = std::move(argv);
  auto result = platform::run_process(options);
  if (!result.ok() || result->exit_code != 0) std::fprintf(stderr, "%s failed\n", options.argv[0].c_str());
}

// Text-like data that compresses the way model files and source trees do, roughly.
std::string sample(size_t bytes) {
  std::mt19937 random(7);
  std::string out;
  out.reserve(bytes);
  static const char* words[] = {"tensor ", "weight ", "layer ", "token ", "0.0315 ", "-1.27 ", "\n", "model "};
  while (out.size() < bytes)
    out += (random() % 3 == 0) ? std::string(1, static_cast<char>(random() & 0xff)) : words[random() % 8];
  out.resize(bytes);
  return out;
}

// The child's side: serves the file at every path until it is ended, each answer sent from the
// page cache with sendfile.
int serve(const std::string& file) {
  test::LoopbackServer server([&](test::HttpExchange& x) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
      x.respond(404, "Not Found", "");
      return;
    }
    const auto size = static_cast<size_t>(info.st_size);
    if (!x.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n")) return;
    off_t offset = 0;
    while (static_cast<size_t>(offset) < size) {
      if (::sendfile(x.fd, fd.get(), &offset, size - static_cast<size_t>(offset)) <= 0) return;
    }
  });
  bench::report_figures({{"port", server.port()}});
  ::close(bench::kFiguresFd);
  while (true) ::pause();
}

void print_ratios(const char* label, const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> ratio;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratio.push_back(ours[i] / theirs[i]);
  std::printf("  %-34s %s\n", label, bench::format_spread(bench::spread_of(ratio)).c_str());
}

void print_speed(const char* label, const std::vector<double>& seconds, double mib) {
  std::printf("  %-34s %7.0f MiB/s  (%.3f s)\n", label, mib / bench::spread_of(seconds).median,
              bench::spread_of(seconds).median);
}

using Runner = std::pair<std::string, std::function<double()>>;

// Runs every runner once per round, in an order of its own each round (so no runner always
// follows the same one), each after the disk has written out what earlier ones left.
std::map<std::string, std::vector<double>> interleave(const std::vector<Runner>& runners, int rounds) {
  std::map<std::string, std::vector<double>> out;
  std::mt19937 shuffle(11);
  std::vector<size_t> order(runners.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t k : order) {
      run_tool({"sync"});
      out[runners[k].first].push_back(runners[k].second());
    }
  }
  return out;
}

void bench_download(const fs::path& dir, const fs::path& file, const std::string& url, double mib, int rounds) {
  const std::string digest = download::hash_partial_file(file).value();
  auto client = download::create_download_client();
  std::atomic<bool> cancel{false};
  // A caller's progress callback is quick; this one only keeps the count.
  uint64_t last = 0;
  auto ours = [&](std::optional<std::string> expected) {
    const fs::path target = dir / "ours.bin";
    const double s = seconds_of([&] {
      auto r = download::download_file(
          client.value(), url, target, expected, [&](uint64_t received, std::optional<uint64_t>) { last = received; },
          cancel);
      if (!r.ok()) std::fprintf(stderr, "download failed: %s\n", download::describe_download_error(r.error()).c_str());
    });
    fs::remove(target);
    return s;
  };
  auto curl = [&](bool sync) {
    const fs::path target = dir / "curl.bin";
    const double s = seconds_of([&] {
      run_tool({"curl", "-s", "-o", target.string(), url});
      if (sync) run_tool({"sync", target.string()});
    });
    fs::remove(target);
    return s;
  };
  auto times = interleave({{"digest", [&] { return ours(digest); }},
                           {"plain", [&] { return ours(std::nullopt); }},
                           {"curl+sync", [&] { return curl(true); }},
                           {"curl", [&] { return curl(false); }}},
                          rounds);
  std::printf("download of %.0f MiB from a server in another process, %d interleaved rounds (medians)\n", mib, rounds);
  print_speed("tuvo, with the digest", times["digest"], mib);
  print_speed("tuvo, without a digest", times["plain"], mib);
  print_speed("curl -o, then sync of the file", times["curl+sync"], mib);
  print_speed("curl -o alone", times["curl"], mib);
  std::printf(" time ratio pair by pair (min / median / max; below 1 is faster than the floor)\n");
  print_ratios("tuvo with digest / curl + sync", times["digest"], times["curl+sync"]);
  print_ratios("tuvo without digest / curl + sync", times["plain"], times["curl+sync"]);
  print_ratios("tuvo with digest / curl alone", times["digest"], times["curl"]);
}

void bench_digest(const fs::path& file, double mib, int rounds) {
  auto times = interleave({{"ours", [&] { return seconds_of([&] { (void)download::hash_partial_file(file); }); }},
                           {"tool", [&] { return seconds_of([&] {
                                            run_tool({"sha256sum", file.string()});
                                          }); }}},
                          rounds);
  std::printf("\nSHA-256 of the %.0f MiB file (cached), %d interleaved rounds\n", mib, rounds);
  print_speed("tuvo", times["ours"], mib);
  print_speed("sha256sum", times["tool"], mib);
  print_ratios("tuvo / sha256sum", times["ours"], times["tool"]);
}

void bench_unpack(const fs::path& dir, const std::string& content, int rounds) {
  // A tar.bz2 of a sixteenth of the data in 16 files (bzip2 is slow on both sides).
  const fs::path tarball = dir / "model.tar.bz2";
  const size_t part = content.size() / 256;
  archive* a = archive_write_new();
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, tarball.c_str());
  for (int i = 0; i < 16; ++i) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, ("model/part-" + std::to_string(i)).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(part));
    archive_write_header(a, entry);
    archive_write_data(a, content.data() + i * part, part);
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  const double mib = static_cast<double>(16 * part) / (1 << 20);
  auto fresh = [&](const char* name) {
    fs::path out = dir / name;
    fs::remove_all(out);
    fs::create_directories(out);
    return out;
  };
  auto times =
      interleave({{"ours",
                   [&] {
                     const fs::path out = fresh("ours");
                     return seconds_of([&] { (void)download::unpack_archive(tarball, out); });
                   }},
                  {"tool",
                   [&] {
                     const fs::path out = fresh("tar");
                     return seconds_of([&] { run_tool({"tar", "-xjf", tarball.string(), "-C", out.string()}); });
                   }}},
                 rounds);
  std::printf("\nunpacking a %.0f MiB tar.bz2 of 16 files, %d interleaved rounds\n", mib, rounds);
  print_speed("tuvo", times["ours"], mib);
  print_speed("tar -xjf", times["tool"], mib);
  print_ratios("tuvo / tar -xjf", times["ours"], times["tool"]);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 500;
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--serve") return serve(argv[i + 1]);
    if (flag == "--mib") mib = std::max<size_t>(1, std::stoul(argv[i + 1]));
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  test::TempDir dir;
  const fs::path file = dir.path() / "data.bin";
  const std::string content = sample(mib << 20);
  std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  auto server = bench::ServingChild::start({bench::self_path(), "--serve", file.string()});
  if (!server) {
    std::fputs("the server did not start\n", stderr);
    return 1;
  }
  const std::string url =
      "http://127.0.0.1:" + std::to_string(static_cast<int>(server->figures().at("port"))) + "/data.bin";
  bench_download(dir.path(), file, url, static_cast<double>(mib), rounds);
  bench_digest(file, static_cast<double>(mib), rounds);
  bench_unpack(dir.path(), content, std::max(3, rounds / 2));
  return 0;
}
