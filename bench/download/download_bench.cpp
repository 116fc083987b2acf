// download_bench [MiB]: one run, three comparisons on loopback and local files.
#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "download/downloader.h"
#include "download/sha256.h"
#include "download/unpack.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tuvo;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& fn) {
  auto start = Clock::now();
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

void print(const char* what, double ours, double theirs, double mib, const char* tool) {
  std::printf("%-10s tuvo %8.1f MiB/s   %-9s %8.1f MiB/s   ratio %.2f\n", what, mib / ours, tool, mib / theirs,
              theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  test::TempDir dir;
  const fs::path file = dir.path() / "data.bin";
  const std::string content = sample(mib << 20);
  std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  test::LoopbackServer server([&](test::HttpExchange& x) {
    x.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
    for (size_t at = 0; at < content.size(); at += 1 << 20) x.send(std::string_view(content).substr(at, 1 << 20));
  });
  auto client = download::create_download_client();
  std::atomic<bool> cancel{false};
  double ours = seconds_of([&] {
    auto r = download::download_file(client.value(), server.url("/data.bin"), dir.path() / "ours.bin", std::nullopt,
                                     nullptr, cancel);
    if (!r.ok()) std::fprintf(stderr, "download failed: %s\n", download::describe_download_error(r.error()).c_str());
  });
  double theirs = seconds_of([&] {
    run_tool({"curl", "-s", "-o", (dir.path() / "curl.bin").string(), server.url("/data.bin")});
  });
  print("download", ours, theirs, static_cast<double>(mib), "curl");

  ours = seconds_of([&] { (void)download::hash_partial_file(file); });
  theirs = seconds_of([&] { run_tool({"sha256sum", file.string()}); });
  print("sha-256", ours, theirs, static_cast<double>(mib), "sha256sum");

  // A tar.bz2 of a quarter of the data in 16 files.
  const fs::path tarball = dir.path() / "model.tar.bz2";
  const size_t part = content.size() / 64;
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
  const double unpacked_mib = static_cast<double>(16 * part) / (1 << 20);
  ours = seconds_of([&] { (void)download::unpack_archive(tarball, dir.path() / "ours"); });
  fs::create_directories(dir.path() / "tar");
  theirs = seconds_of([&] { run_tool({"tar", "-xjf", tarball.string(), "-C", (dir.path() / "tar").string()}); });
  print("unpack", ours, theirs, unpacked_mib, "tar -xjf");
  return 0;
}
