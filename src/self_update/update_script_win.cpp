/*
 * Builds the Windows form of the update step. update_script_text passes all three paths to the
 * batch text as UTF-8. update_script_process runs that batch through cmd.exe, taken from the
 * system directory, with no window.
 */
#include "platform/known_folders.h"
#include "platform/text.h"
#include "self_update/update_script.h"

namespace vexa::self_update {

// cmd.exe runs the batch file; the paths go in as UTF-8 text.
std::string update_script_text(const std::filesystem::path& new_file,
                               const std::filesystem::path& current_exe,
                               const std::filesystem::path& script) {
    return windows_update_script(platform::path_text(new_file), platform::path_text(current_exe),
                                 platform::path_text(script));
}

std::expected<platform::SpawnRequest, std::string> update_script_process(
    const std::filesystem::path& script) {
    auto system = platform::system_directory();
    // If the system directory cannot be found, its error is passed on and no request is built.
    if (!system) {
        return std::unexpected(system.error());
    }
    platform::SpawnRequest request;
    request.program = *system / L"cmd.exe";
    // /C makes cmd.exe run the script and then exit.
    request.arguments = {"/C", platform::path_text(script)};
    request.mode = platform::DetachMode::NoWindow;
    return request;
}

}  // namespace vexa::self_update
