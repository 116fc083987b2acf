/*
 * Builds the tray menu and carries out what is chosen in it. A choice reaches handle_menu_event by
 * its id: quitting acts directly, show/hide and about go to the mascot as events, and uninstalling
 * first opens a confirmation. The answer is turned into an UninstallChoice, and anything but Keep
 * starts the uninstall on a thread of its own. A process-wide flag limits that to one start.
 */
#include "windows/tray.h"

#include <thread>

#include "hotkey/emit.h"
#include "shell/log.h"
#include "uninstall/uninstall.h"
#include "windows/tray_icon.h"

namespace tuvo::windows {
namespace {

// Two confirmations answered "Uninstall" must not start two uninstalls.
std::atomic<bool>& uninstall_started() {
  static std::atomic<bool> started{false};
  return started;
}

}  // namespace

shell::Menu build_tray_menu() {
  // The ids are the contract with handle_menu_event, which ignores an id it does not know; a
  // renamed id has to change in both places.
  return shell::Menu{{
      shell::MenuItem::item("toggle", "Show / Hide"),
      shell::MenuItem::item("about", "About"),
      shell::MenuItem::divider(),
      shell::MenuItem::item("quit", "Quit Tuvo"),
      shell::MenuItem::item("uninstall", "Uninstall Tuvo\u2026"),
  }};
}

Status create_tray(shell::App& app) {
  shell::TrayOptions tray;
  tray.id = std::string(kTrayId);
  tray.tooltip = "Tuvo";
  tray.menu = build_tray_menu();
  tray.menu_on_left_click = true;
  tray.icon_rgba = tray_icon_rgba();
  tray.icon_width = kTrayIconWidth;
  tray.icon_height = kTrayIconHeight;
  return app.create_tray(tray);
}

shell::MessageDialog uninstall_confirmation() {
  shell::MessageDialog dialog;
  dialog.title = "Uninstall Tuvo?";
  dialog.message =
      "Tuvo will stop its background helper, remove itself from your login items and move to the Trash.\n\n"
      "You can also delete your settings, vocabulary and downloaded speech models.";
  dialog.kind = shell::MessageKind::Warning;
  // uninstall_choice compares these labels word for word, so a new wording must be made there too.
  // Otherwise the answer falls through to Keep and nothing is uninstalled.
  dialog.yes_label = "Uninstall";
  dialog.no_label = "Uninstall and Delete Data";
  dialog.cancel_label = "Cancel";
  return dialog;
}

UninstallChoice uninstall_choice(const shell::DialogAnswer& answer) {
  if (answer.label == "Uninstall") return UninstallChoice::Uninstall;
  if (answer.label == "Uninstall and Delete Data") return UninstallChoice::UninstallAndDeleteData;
  // A label that matches neither uninstall text keeps the app. The button is looked at only when
  // the answer carries no label.
  if (!answer.label.empty()) return UninstallChoice::Keep;
  switch (answer.button) {
    case shell::DialogAnswer::Button::Yes: return UninstallChoice::Uninstall;
    case shell::DialogAnswer::Button::No: return UninstallChoice::UninstallAndDeleteData;
    case shell::DialogAnswer::Button::Cancel: return UninstallChoice::Keep;
  }
  // Reached only by a button value outside the named ones; the harmless choice is taken.
  return UninstallChoice::Keep;
}

void on_uninstall_answer(shell::App& app, const shell::DialogAnswer& answer) {
  const UninstallChoice choice = uninstall_choice(answer);
  // Returns before the flag is touched, so cancelling does not use up the one start.
  if (choice == UninstallChoice::Keep) return;
  // exchange sets the flag and returns its old value in one step, so of two answers arriving
  // together only one sees false and goes on.
  if (uninstall_started().exchange(true)) return;
  const bool delete_data = choice == UninstallChoice::UninstallAndDeleteData;
  // The thread is detached, so the caller does not wait for the uninstall. It copies delete_data
  // but refers to the app, which must outlive it.
  std::thread([&app, delete_data] { uninstall::uninstall_app(app, delete_data); }).detach();
}

void handle_menu_event(shell::App& app, const std::string& id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "about") {
    (void)hotkey::emit_to_mascot(app, "tray:about");
  } else if (id == "toggle") {
    (void)hotkey::emit_to_mascot(app, "tray:toggle");
  } else if (id == "uninstall") {
    app.show_message_dialog(uninstall_confirmation(),
                            [&app](const shell::DialogAnswer& answer) { on_uninstall_answer(app, answer); });
  }
}

void show_context_menu(shell::App& app, shell::Invocation& call) {
  shell::Window* window = app.get_window(call.window_label);
  if (window == nullptr) return call.responder.reject("current webview is not a WebviewWindow");
  if (auto shown = window->popup_menu(build_tray_menu()); !shown) return call.responder.reject(shown.error());
  call.responder.resolve(nullptr);
}

}  // namespace tuvo::windows
