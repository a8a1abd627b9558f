#include "self_update/update_script.h"

namespace vexa::self_update {

// The stand-in runs the script with /bin/sh; the paths go in as their bytes, so a folder
// whose name is not valid UTF-8 is still the folder the script works on.
std::string update_script_text(const std::filesystem::path& new_file,
                               const std::filesystem::path& current_exe,
                               const std::filesystem::path& script) {
    return posix_update_script(new_file.native(), current_exe.native(), script.native());
}

}  // namespace vexa::self_update
