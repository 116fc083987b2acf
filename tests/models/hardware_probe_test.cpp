/*
 * Checks how graphics memory, free disk space and the whole hardware profile are measured and
 * written as JSON. Small shell scripts replace the tool that reports graphics memory, so the tests
 * need no card. The parser is tested on plain text first, then through real child processes,
 * including one that hangs.
 */
#include "platform/hardware_probe.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tuvo::platform {
namespace {

TEST(GpuMemoryOutput, TakesTheLargestCardInMebibytes) {
  struct Case {
    std::string output;
    std::optional<uint64_t> bytes;
  };
  // The largest usable line wins: 24576 MiB times 1048576 is 25769803776 bytes. Lines that are not
  // whole numbers, or that overflow, are skipped without spoiling the others, and zero counts as
  // no card.
  const std::vector<Case> cases = {
      {"8192\n24576\n", 25'769'803'776ULL},
      {"  +4096 \r\n", 4096ULL * 1048576},
      {"N/A\n", std::nullopt},
      {"", std::nullopt},
      {"0\n0\n", std::nullopt},
      {"+\n-\n-5\n12.5\n", std::nullopt},
      {"99999999999999999999999\n2048\n", 2048ULL * 1048576},
      {"\n\nabc\n1024", 1024ULL * 1048576},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gpu_memory_output(c.output), c.bytes) << c.output;
}

class FakeTool : public ::testing::Test {
 protected:
  std::string write_tool(const std::string& body) {
    auto path = dir_.path() / "nvidia-smi";
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is run. A second call overwrites the first script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path.string();
  }
  test::TempDir dir_;
};

TEST_F(FakeTool, ProbeReadsWhatTheToolPrints) {
  struct Case {
    std::string script;
    std::optional<uint64_t> bytes;
  };
  // The first script exits with 3 unless both arguments match, so its figure also proves the
  // arguments. A figure printed before a failing exit is ignored.
  const std::vector<Case> cases = {
      {"[ \"$1\" = --query-gpu=memory.total ] && [ \"$2\" = --format=csv,noheader,nounits ] || exit 3\n"
       "printf '8192\\n24576\\n'",
       25'769'803'776ULL},
      {"echo N/A", std::nullopt},
      {"echo 8192; exit 1", std::nullopt},
  };
  for (const auto& c : cases) {
    HardwareProbeOptions options;
    options.nvidia_smi = write_tool(c.script);
    EXPECT_EQ(probe_gpu_memory(options), c.bytes) << c.script;
  }
}

TEST_F(FakeTool, MissingToolMeansNoCard) {
  HardwareProbeOptions options;
  options.nvidia_smi = (dir_.path() / "absent").string();
  EXPECT_EQ(probe_gpu_memory(options), std::nullopt);
}

bool process_alive(pid_t pid) {
  // Signal 0 sends nothing and only tests that the pid exists. An unreaped child still counts, so
  // the probe must also wait for the tool it kills.
  return ::kill(pid, 0) == 0;
}

TEST_F(FakeTool, HungToolIsKilledAtTheDeadlineAndLeavesNoProcess) {
  auto pid_file = dir_.path() / "pid";
  HardwareProbeOptions options;
  // exec keeps the pid, so the number written is that of the sleep, which the deadline must end
  // after 300 ms instead of 30 s.
  options.nvidia_smi = write_tool("echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  options.nvidia_deadline = std::chrono::milliseconds(300);
  EXPECT_EQ(probe_gpu_memory(options), std::nullopt);
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_alive(pid)) << "the tool still runs";
}

TEST_F(FakeTool, ProfileOfThisComputer) {
  HardwareProbeOptions options;
  options.nvidia_smi = write_tool("echo 12288");
  auto profile = probe_hardware(dir_.path() / "not" / "yet" / "there", options);
  EXPECT_GT(profile.ram_bytes, 0U);
  EXPECT_GT(profile.free_disk_bytes, 0U);
  EXPECT_GE(profile.cpu_cores, 1U);
  EXPECT_EQ(profile.os, "linux");
  EXPECT_EQ(profile.gpu.kind, GpuKind::Nvidia);
  auto json = hardware_profile_json(profile);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ram_bytes", "free_disk_bytes", "cpu_cores", "arch", "os", "gpu"}));
  // 12288 MiB times 1048576 is 12884901888 bytes.
  EXPECT_EQ(json["gpu"], Json::parse(R"({"kind":"nvidia","vram_bytes":12884901888})"));
}

TEST(FreeDisk, MeasuredOnTheNearestExistingAncestor) {
  test::TempDir dir;
  EXPECT_GT(free_disk_bytes(dir.path() / "a" / "b" / "c"), 0U);
  // Other tests write to the same disk between the two readings: take a pair that no write split.
  uint64_t missing = 0;
  uint64_t existing = 1;
  // The different starting values make the loop run at least once; it stops at the first equal
  // pair, or after 20 tries.
  for (int attempt = 0; attempt < 20 && missing != existing; ++attempt) {
    missing = free_disk_bytes(dir.path() / "a");
    existing = free_disk_bytes(dir.path());
  }
  EXPECT_EQ(missing, existing);
}

TEST(NoCardJson, HasOnlyTheKind) {
  HardwareProfile profile;
  EXPECT_EQ(hardware_profile_json(profile)["gpu"], Json::parse(R"({"kind":"none"})"));
}

}  // namespace
}  // namespace tuvo::platform
