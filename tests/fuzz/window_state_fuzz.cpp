// "window-state.json" as the mascot's start reads it: any file puts the mascot wholly on one
// of the monitors, the position it ends at is saved, and the next start puts it there again.

#include "fuzz/store_app.h"
#include "windows/windows.h"

namespace {

using namespace tuvo;

// Two monitors side by side with a panel on top of the first; the second one's left edge is
// not at the first one's right edge, so a gap lies between them.
std::vector<shell::Monitor> monitors() {
  return {{"left", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0},
          {"right", {2000, -200, 1280, 1024}, {2000, -200, 1280, 1024}, 1.0}};
}

std::unique_ptr<shell::App> start(const std::filesystem::path& dir, shell::PhysicalPosition& mascot_at) {
  static const bool quiet = (log::clear_sinks(), true);
  (void)quiet;
  auto backend = std::make_unique<shell::fake::FakeBackend>(monitors());
  shell::AppBuilder builder(shell::AppConfig{}, std::move(backend));
  builder.plugin(std::make_unique<shell::StorePlugin>(dir));
  auto app = builder.build();
  FUZZ_CHECK(app.ok());
  FUZZ_CHECK(windows::create_windows(**app).ok());
  auto* mascot = (*app)->get_window(windows::kMascotLabel);
  FUZZ_CHECK(mascot != nullptr);
  auto position = mascot->outer_position();
  auto size = mascot->outer_size();
  FUZZ_CHECK(position.ok() && size.ok());
  bool on_a_monitor = false;
  for (const auto& monitor : monitors()) {
    const auto& area = monitor.work_area;
    on_a_monitor |= position->x >= area.x && position->y >= area.y &&
                    int64_t{position->x} + size->width <= int64_t{area.x} + area.width &&
                    int64_t{position->y} + size->height <= int64_t{area.y} + area.height;
  }
  FUZZ_CHECK(on_a_monitor);
  mascot_at = *position;
  return std::move(*app);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = fuzz::scratch();
  dir.clear();
  (void)dir.write(windows::kWindowStateStore, fuzz::as_text(data, size));

  shell::PhysicalPosition first;
  {
    auto app = start(dir.path(), first);
    windows::save_mascot_position(*app, first.x, first.y);
    auto store = app->plugin<shell::StorePlugin>()->open(windows::kWindowStateStore);
    FUZZ_CHECK(store.ok() && (*store)->save().ok());
  }
  shell::PhysicalPosition second;
  auto app = start(dir.path(), second);
  FUZZ_CHECK(first == second);
  return 0;
}
