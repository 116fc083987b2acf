#pragma once
// Measures the computer for the model tier choice: memory, physical cores, free disk space,
// the build target, and the graphics card's memory when an NVIDIA tool answers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tuvo::platform {

enum class GpuKind { None, AppleSilicon, Nvidia };

struct GpuInfo {
  GpuKind kind = GpuKind::None;
  uint64_t vram_bytes = 0;  // only meaningful for Nvidia
};

struct HardwareProfile {
  uint64_t ram_bytes = 0;
  uint64_t free_disk_bytes = 0;
  size_t cpu_cores = 1;
  std::string arch;
  std::string os;
  GpuInfo gpu;
};

struct HardwareProbeOptions {
  std::string nvidia_smi = "nvidia-smi";  // a name looked up on PATH, or a path
  std::chrono::milliseconds nvidia_deadline{3000};
};

// Never fails: values that cannot be read take their fallbacks (0 bytes, 1 core, no card).
HardwareProfile probe_hardware(const std::filesystem::path& data_dir, const HardwareProbeOptions& options = {});

// Bytes an unprivileged user may still write on the volume of `dir`, measured on its nearest
// existing ancestor; 0 when it cannot be read.
uint64_t free_disk_bytes(const std::filesystem::path& dir);
size_t physical_cpu_cores();
uint64_t total_ram_bytes();

// Runs the NVIDIA tool; the largest card's memory in bytes, or nothing. A tool that has not
// answered by the deadline is killed and reaped.
std::optional<uint64_t> probe_gpu_memory(const HardwareProbeOptions& options);
// The largest MiB figure among the lines of the tool's output, in bytes; nothing for none or 0.
std::optional<uint64_t> parse_gpu_memory_output(std::string_view output);
std::string_view gpu_kind_text(GpuKind kind);

Json hardware_profile_json(const HardwareProfile& profile);

}  // namespace tuvo::platform
