#pragma once
// The tray icon and the menu it shares with the mascot's context menu.

#include <atomic>
#include <string>

#include "base/result.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/menu.h"

namespace tuvo::windows {

inline constexpr std::string_view kTrayId = "tuvo-tray";

shell::Menu build_tray_menu();
Status create_tray(shell::App& app);

// The one handler of every menu choice, from the tray and from context menus.
void handle_menu_event(shell::App& app, const std::string& id);

// What the uninstall confirmation's answer asks for.
enum class UninstallChoice { Keep, Uninstall, UninstallAndDeleteData };
UninstallChoice uninstall_choice(const shell::DialogAnswer& answer);
shell::MessageDialog uninstall_confirmation();

// Runs when the confirmation is answered: starts at most one uninstall per process.
void on_uninstall_answer(shell::App& app, const shell::DialogAnswer& answer);

// Command of the page: the menu at the pointer over the calling window.
void show_context_menu(shell::App& app, shell::Invocation& call);

}  // namespace tuvo::windows
