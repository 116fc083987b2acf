/*
 * Collects memory, core count, free disk space, build target and NVIDIA card memory into one
 * profile and turns it into JSON. probe_hardware calls the single probes one after another; each
 * turns its own failure into a fallback value, so one missing figure does not stop the others.
 * Sizes are multiplied with saturation, so a huge value sticks at the maximum instead of wrapping
 * to a small one.
 */
#include "platform/hardware_probe.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "platform/regular_file.h"

namespace tuvo::platform {

namespace {

constexpr std::string_view kTargetOs = "linux";
#if defined(__x86_64__)
constexpr std::string_view kTargetArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kTargetArch = "aarch64";
#else
constexpr std::string_view kTargetArch = "unknown";
#endif

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  // Dividing first finds the overflow without causing it, and the test for zero keeps the division
  // valid.
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
  return a * b;
}

// The first line of a small system file such as a CPU's topology entry.
std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  auto text = read_small_file(path, 4096, Links::Follow);
  if (!text) return std::nullopt;
  // Without a line feed, find gives npos and substr keeps the whole text.
  return text->substr(0, text->find('\n'));
}

// The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

uint64_t total_ram_bytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  // The kernel counts memory in units of mem_unit bytes, so totalram alone is not a byte count.
  return saturating_multiply(info.totalram, info.mem_unit);
}

size_t physical_cpu_cores() {
  // Distinct (package, core) pairs of the online processors are the physical cores.
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code error;
  const std::filesystem::path cpu_root = "/sys/devices/system/cpu";
  for (std::filesystem::directory_iterator it(cpu_root, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // Keeps names such as "cpu0" and "cpu12"; "cpu" alone and "cpufreq" are skipped.
    if (!name.starts_with("cpu") || name.size() == 3 || name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    auto package = read_first_line(it->path() / "topology/physical_package_id");
    auto core = read_first_line(it->path() / "topology/core_id");
    // Hardware threads of one core share the same pair, so 8 processors on 4 cores leave 4
    // entries. The package is part of the key because core numbers can repeat between packages.
    if (package && core) cores.emplace(std::string(trim(*package)), std::string(trim(*core)));
  }
  if (!cores.empty()) return cores.size();
  // Without topology data the online logical processors are counted instead, and the result is at
  // least 1.
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

uint64_t free_disk_bytes(const std::filesystem::path& dir) {
  std::filesystem::path path = dir;
  std::error_code error;
  // The folder may not have been created yet, so the walk goes up until something exists. It stops
  // at the root, or when a relative path has no parent left.
  while (!std::filesystem::exists(path, error) && path.has_parent_path() && path.parent_path() != path) {
    path = path.parent_path();
  }
  struct statvfs stats {};
  if (statvfs(path.c_str(), &stats) != 0) return 0;
  // f_bavail leaves out the blocks reserved for privileged users, and it is counted in units of
  // f_frsize.
  return saturating_multiply(stats.f_frsize, stats.f_bavail);
}

std::optional<uint64_t> parse_gpu_memory_output(std::string_view output) {
  uint64_t largest = 0;
  std::istringstream lines{std::string(output)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view number = trim(line);
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) continue;
    uint64_t value = 0;
    auto [end, parse_error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole line has to be a number that fits: "8192 MiB" or an overflowing figure is skipped,
    // and the other lines still count.
    if (parse_error != std::errc() || end != number.data() + number.size()) continue;
    largest = std::max(largest, value);
  }
  if (largest == 0) return std::nullopt;
  // Lines of 8192 and 24576 give 24576 MiB, which is 25,769,803,776 bytes.
  return saturating_multiply(largest, 1024ULL * 1024ULL);
}

std::optional<uint64_t> probe_gpu_memory(const HardwareProbeOptions& options) {
  ProcessOptions process;
  process.argv = {options.nvidia_smi, "--query-gpu=memory.total", "--format=csv,noheader,nounits"};
  process.capture_stdout = true;
  auto outcome = run_process(process, options.nvidia_deadline, size_t{64} * 1024);
  // A missing tool, a timeout and a non-zero exit code all count as no card.
  if (!outcome || outcome->timed_out || outcome->exit_code != 0) return std::nullopt;
  return parse_gpu_memory_output(outcome->stdout_text);
}

HardwareProfile probe_hardware(const std::filesystem::path& data_dir, const HardwareProbeOptions& options) {
  HardwareProfile profile;
  profile.ram_bytes = total_ram_bytes();
  profile.cpu_cores = physical_cpu_cores();
  profile.free_disk_bytes = free_disk_bytes(data_dir);
  profile.os = std::string(kTargetOs);
  profile.arch = std::string(kTargetArch);
  // Without a figure, profile.gpu keeps its default kind None.
  if (auto vram = probe_gpu_memory(options)) {
    profile.gpu = {GpuKind::Nvidia, *vram};
  }
  return profile;
}

std::string_view gpu_kind_text(GpuKind kind) {
  switch (kind) {
    case GpuKind::None: return "none";
    case GpuKind::AppleSilicon: return "apple-silicon";
    case GpuKind::Nvidia: return "nvidia";
  }
  // Reached only by a value outside the listed kinds.
  return "none";
}

Json hardware_profile_json(const HardwareProfile& profile) {
  Json gpu = Json::object();
  gpu["kind"] = gpu_kind_text(profile.gpu.kind);
  // The key is left out for other kinds, so readers must not expect it to be there.
  if (profile.gpu.kind == GpuKind::Nvidia) gpu["vram_bytes"] = profile.gpu.vram_bytes;
  Json out = Json::object();
  out["ram_bytes"] = profile.ram_bytes;
  out["free_disk_bytes"] = profile.free_disk_bytes;
  out["cpu_cores"] = profile.cpu_cores;
  out["arch"] = profile.arch;
  out["os"] = profile.os;
  out["gpu"] = std::move(gpu);
  return out;
}

}  // namespace tuvo::platform
