/*
 * Holds the fixed list that ties each command name the page can call to a function and to the way
 * it is run. dispatch_command walks the list from the front, takes the first entry whose name is
 * equal, and either calls the body directly (Quick) or spawns it as a task (Task). The data is
 * constant and built at compile time, so reading it needs no lock and no set-up call. A new
 * command needs an entry here, and its name must also fit the length limits kept in dispatch.cpp.
 */
#include "lib/command_table.h"

#include <array>

#include "attachments/commands.h"
#include "audio/commands.h"
#include "hotkey/permission_commands.h"
#include "hotkey/summon_commands.h"
#include "lib/dispatch.h"
#include "lib/settings_commands.h"
#include "listener/agent.h"
#include "models/model_commands.h"
#include "ollama/commands.h"
#include "savings/savings.h"
#include "setup/setup_commands.h"
#include "stt/final_pass.h"
#include "stt/stt_commands.h"
#include "updates/update_check.h"
#include "updates/update_commands.h"
#include "vocabulary/vocabulary_commands.h"
#include "windows/tray.h"
#include "windows/windows.h"

namespace tuvo::commands {
namespace {

// Entries run from the shortest name to the longest, from quit_app with 8 characters to
// hotkey_request_permission with 25; the dispatcher refuses lengths outside that range before it
// looks here. The array size is written out: one entry too many does not compile, while one too
// few leaves an entry with an empty name and a null body, which the length check keeps from
// matching. Quick bodies hold up the command thread until they return, so work that waits belongs
// under Task, as with download_model beside the Quick cancel_download.
constexpr std::array<CommandSpec, 56> kCommands{{
    {"quit_app", Run::Quick, quit_app},
    {"stt_stop", Run::Task, stt::stt_stop},
    {"show_chat", Run::Quick, windows::show_chat},
    {"hide_chat", Run::Quick, windows::hide_chat},
    {"stt_start", Run::Task, stt::stt_start},
    {"focus_chat", Run::Quick, windows::focus_chat},
    {"audio_stop", Run::Quick, audio::audio_stop},
    {"ollama_has", Run::Task, ollama::ollama_has},
    {"get_notice", Run::Quick, hotkey::get_notice},
    {"get_savings", Run::Quick, savings::get_savings},
    {"audio_start", Run::Quick, audio::audio_start},
    {"audio_clear", Run::Quick, audio::audio_clear},
    {"ollama_pull", Run::Task, ollama::ollama_pull},
    {"ollama_list", Run::Task, ollama::ollama_list},
    {"list_models", Run::Quick, models::list_models},
    {"get_settings", Run::Quick, tuvo::get_settings},
    {"set_settings", Run::Quick, tuvo::set_settings},
    {"ollama_start", Run::Task, ollama::ollama_start},
    {"ollama_status", Run::Task, ollama::ollama_status},
    {"get_vocabulary", Run::Quick, vocabulary::get_vocabulary},
    {"set_vocabulary", Run::Quick, vocabulary::set_vocabulary},
    {"add_vocabulary", Run::Quick, vocabulary::add_vocabulary},
    {"savings_record", Run::Quick, savings::savings_record},
    {"final_pass_run", Run::Task, stt::final_pass_run},
    {"ollama_install", Run::Task, ollama::ollama_install},
    {"download_model", Run::Task, models::download_model},
    {"install_update", Run::Quick, updates::install_update},
    {"get_setup_state", Run::Quick, setup::get_setup_state},
    {"cancel_download", Run::Quick, models::cancel_download},
    {"download_update", Run::Task, updates::download_update},
    {"reset_everything", Run::Quick, tuvo::reset_everything},
    {"llm_options_list", Run::Quick, models::llm_options_list},
    {"save_setup_state", Run::Quick, setup::save_setup_state},
    {"check_for_update", Run::Task, updates::check_for_update},
    {"show_context_menu", Run::Quick, windows::show_context_menu},
    {"vocabulary_import", Run::Task, vocabulary::vocabulary_import},
    {"vocabulary_export", Run::Task, vocabulary::vocabulary_export},
    {"select_model_tier", Run::Quick, models::select_model_tier},
    {"open_release_page", Run::Quick, updates::open_release_page},
    {"summon_set_paused", Run::Quick, hotkey::summon_set_paused},
    {"audio_list_devices", Run::Quick, audio::audio_list_devices},
    {"ollama_cancel_pull", Run::Quick, ollama::ollama_cancel_pull},
    {"setup_mock_enabled", Run::Quick, setup::setup_mock_enabled_command},
    {"summon_capture_end", Run::Quick, hotkey::summon_capture_end},
    {"take_launch_summon", Run::Quick, hotkey::take_launch_summon},
    {"get_hardware_profile", Run::Quick, models::get_hardware_profile},
    {"attachment_from_path", Run::Task, attachments::attachment_from_path},
    {"summon_capture_start", Run::Quick, hotkey::summon_capture_start},
    {"mic_permission_status", Run::Quick, audio::mic_permission_status},
    {"attachment_from_bytes", Run::Task, attachments::attachment_from_bytes},
    {"mic_request_permission", Run::Task, audio::mic_request_permission},
    {"cancel_update_download", Run::Quick, updates::cancel_update_download},
    {"summon_listener_ensure", Run::Task, listener::summon_listener_ensure},
    {"hotkey_permission_status", Run::Quick, hotkey::hotkey_permission_status},
    {"open_permission_settings", Run::Quick, hotkey::open_permission_settings},
    {"hotkey_request_permission", Run::Task, hotkey::hotkey_request_permission},
}};

}  // namespace

// The span points into the constant array, which lasts as long as the process, so callers may keep
// it or the names in it without copying.
std::span<const CommandSpec> command_table() {
  return kCommands;
}

}  // namespace tuvo::commands
