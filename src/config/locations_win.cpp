/*
 * Names the update script for Windows, where cmd.exe runs it.
 */
#include "config/locations.h"

namespace vexa::config {

std::string_view update_script_name() {
    return "launcher_update.bat";
}

}  // namespace vexa::config
