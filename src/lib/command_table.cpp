#include "lib/command_table.h"

#include <array>

#include "lib/dispatch.h"
#include "windows/tray.h"
#include "windows/windows.h"

namespace tuvo::commands {
namespace {

constexpr std::array<CommandSpec, 56> kCommands{{
    {"quit_app", Run::Quick, quit_app},
    {"stt_stop", Run::Task, nullptr},
    {"show_chat", Run::Quick, windows::show_chat},
    {"hide_chat", Run::Quick, windows::hide_chat},
    {"stt_start", Run::Task, nullptr},
    {"focus_chat", Run::Quick, windows::focus_chat},
    {"audio_stop", Run::Quick, nullptr},
    {"ollama_has", Run::Task, nullptr},
    {"get_notice", Run::Quick, nullptr},
    {"get_savings", Run::Quick, nullptr},
    {"audio_start", Run::Quick, nullptr},
    {"audio_clear", Run::Quick, nullptr},
    {"ollama_pull", Run::Task, nullptr},
    {"ollama_list", Run::Task, nullptr},
    {"list_models", Run::Quick, nullptr},
    {"get_settings", Run::Quick, nullptr},
    {"set_settings", Run::Quick, nullptr},
    {"ollama_start", Run::Task, nullptr},
    {"ollama_status", Run::Task, nullptr},
    {"get_vocabulary", Run::Quick, nullptr},
    {"set_vocabulary", Run::Quick, nullptr},
    {"add_vocabulary", Run::Quick, nullptr},
    {"savings_record", Run::Quick, nullptr},
    {"final_pass_run", Run::Task, nullptr},
    {"ollama_install", Run::Task, nullptr},
    {"download_model", Run::Task, nullptr},
    {"install_update", Run::Quick, nullptr},
    {"get_setup_state", Run::Quick, nullptr},
    {"cancel_download", Run::Quick, nullptr},
    {"download_update", Run::Task, nullptr},
    {"reset_everything", Run::Quick, nullptr},
    {"llm_options_list", Run::Quick, nullptr},
    {"save_setup_state", Run::Quick, nullptr},
    {"check_for_update", Run::Task, nullptr},
    {"show_context_menu", Run::Quick, windows::show_context_menu},
    {"vocabulary_import", Run::Task, nullptr},
    {"vocabulary_export", Run::Task, nullptr},
    {"select_model_tier", Run::Quick, nullptr},
    {"open_release_page", Run::Quick, nullptr},
    {"summon_set_paused", Run::Quick, nullptr},
    {"audio_list_devices", Run::Quick, nullptr},
    {"ollama_cancel_pull", Run::Quick, nullptr},
    {"setup_mock_enabled", Run::Quick, nullptr},
    {"summon_capture_end", Run::Quick, nullptr},
    {"take_launch_summon", Run::Quick, nullptr},
    {"get_hardware_profile", Run::Quick, nullptr},
    {"attachment_from_path", Run::Task, nullptr},
    {"summon_capture_start", Run::Quick, nullptr},
    {"mic_permission_status", Run::Quick, nullptr},
    {"attachment_from_bytes", Run::Task, nullptr},
    {"mic_request_permission", Run::Task, nullptr},
    {"cancel_update_download", Run::Quick, nullptr},
    {"summon_listener_ensure", Run::Task, nullptr},
    {"hotkey_permission_status", Run::Quick, nullptr},
    {"open_permission_settings", Run::Quick, nullptr},
    {"hotkey_request_permission", Run::Task, nullptr},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace tuvo::commands
