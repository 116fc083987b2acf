/*
 * Keeps the list of registered shortcuts and turns a press reported by the backend into a call of
 * the matching handler. Registering lists the shortcut under a fresh id and then asks for the
 * grab; the press callback carries only that id, moves to the main thread through the app and
 * looks the handler up there. One lock is held across a whole change of grabs, the other just
 * while the list is read or edited. The app pointer is copied into the callback at registration,
 * so setup has to come first; without an app the handler runs on the backend's calling thread.
 */
#include "shell/plugins/global_shortcut.h"

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "shell/app.h"

namespace tuvo::shell {

struct GlobalShortcutPlugin::Impl {
  std::unique_ptr<ShortcutBackend> backend;
  App* app = nullptr;

  struct Registration {
    Shortcut shortcut;
    uint64_t id;
    std::function<void()> handler;
  };
  // Shared with the callbacks on the grab thread, which may outlive a registration.
  struct Shared {
    std::mutex mutex;
    std::vector<Registration> registrations;
    uint64_t next_id = 1;

    // Returns a copy, so the handler runs after the mutex is released and the list may change
    // meanwhile. An unknown id gives an empty function.
    std::function<void()> handler_for(uint64_t id) {
      std::lock_guard lock(mutex);
      for (const auto& r : registrations) {
        if (r.id == id) return r.handler;
      }
      return nullptr;
    }
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::mutex backend_mutex;  // one grab change at a time, in the order asked

  ShortcutBackend& grabber() {
    if (!backend) backend = make_x11_shortcut_backend();
    return *backend;
  }
};

GlobalShortcutPlugin::GlobalShortcutPlugin(std::unique_ptr<ShortcutBackend> backend) : impl_(std::make_unique<Impl>()) {
  impl_->backend = std::move(backend);
}

GlobalShortcutPlugin::~GlobalShortcutPlugin() {
  (void)unregister_all();
  // The grab thread stops before the rest goes away.
  impl_->backend.reset();
}

Status GlobalShortcutPlugin::setup(App& app) {
  impl_->app = &app;
  return {};
}

void GlobalShortcutPlugin::on_exit(App& /*app*/) {
  (void)unregister_all();
  impl_->backend.reset();
}

Status GlobalShortcutPlugin::register_shortcut(const Shortcut& shortcut, std::function<void()> on_press) {
  std::lock_guard order(impl_->backend_mutex);
  uint64_t id = 0;
  {
    std::lock_guard lock(impl_->shared->mutex);
    for (const auto& r : impl_->shared->registrations) {
      if (r.shortcut == shortcut) return fail(format("{} is already registered", shortcut.text));
    }
    // Ids are not reused: if a chord is registered as 1, unregistered and registered again as 2, a
    // press still queued for 1 finds nothing.
    id = impl_->shared->next_id++;
    // Listed before the grab, so that a press arriving right after the grab already finds its
    // handler.
    impl_->shared->registrations.push_back({shortcut, id, std::move(on_press)});
  }
  std::weak_ptr<Impl::Shared> weak = impl_->shared;
  App* app = impl_->app;
  auto fire = [weak, id, app] {
    auto shared = weak.lock();
    if (!shared) return;
    auto deliver = [weak, id] {
      auto again = weak.lock();
      if (!again) return;
      // Looked up when it runs: a shortcut unregistered meanwhile does nothing.
      if (auto handler = again->handler_for(id)) handler();
    };
    if (app != nullptr) {
      app->run_on_main(std::move(deliver));
    } else {
      deliver();
    }
  };
  auto grabbed = impl_->grabber().grab(shortcut, std::move(fire));
  if (!grabbed) {
    std::lock_guard lock(impl_->shared->mutex);
    std::erase_if(impl_->shared->registrations, [id](const auto& r) { return r.id == id; });
    return grabbed;
  }
  return {};
}

Status GlobalShortcutPlugin::unregister(const Shortcut& shortcut) {
  std::lock_guard order(impl_->backend_mutex);
  {
    std::lock_guard lock(impl_->shared->mutex);
    auto& list = impl_->shared->registrations;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.shortcut == shortcut; });
    if (it == list.end()) return fail(format("{} is not registered", shortcut.text));
    list.erase(it);
  }
  // The entry is gone by now, so a late press does nothing even if the ungrab fails.
  return impl_->grabber().ungrab(shortcut);
}

Status GlobalShortcutPlugin::unregister_all() {
  std::lock_guard order(impl_->backend_mutex);
  std::vector<Shortcut> shortcuts;
  {
    std::lock_guard lock(impl_->shared->mutex);
    for (const auto& r : impl_->shared->registrations) shortcuts.push_back(r.shortcut);
    impl_->shared->registrations.clear();
  }
  Status result;
  for (const auto& shortcut : shortcuts) {
    // Uses the pointer and not grabber(), which would create an X11 backend merely to release
    // nothing.
    if (!impl_->backend) break;
    auto released = impl_->backend->ungrab(shortcut);
    // The first failure is reported, but the remaining shortcuts are still released.
    if (!released && result.ok()) result = released;
  }
  return result;
}

bool GlobalShortcutPlugin::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(impl_->shared->mutex);
  return std::any_of(impl_->shared->registrations.begin(), impl_->shared->registrations.end(),
                     [&](const auto& r) { return r.shortcut == shortcut; });
}

}  // namespace tuvo::shell
