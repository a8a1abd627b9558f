#include "self_update/update_script.h"

namespace vexa::self_update {

// The stand-in runs the script with /bin/sh; the paths go in as their bytes, so a folder
// whose name is not valid UTF-8 is still the folder the script works on.
std::string update_script_text(const std::filesystem::path& new_file,
                               const std::filesystem::path& current_exe,
                               const std::filesystem::path& script) {
    return posix_update_script(new_file.native(), current_exe.native(), script.native());
}

std::expected<platform::SpawnRequest, std::string> update_script_process(
    const std::filesystem::path& script) {
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {script.native()};
    request.mode = platform::DetachMode::NoWindow;
    return request;
}

}  // namespace vexa::self_update
