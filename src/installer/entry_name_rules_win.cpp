/*
 * Turns the Windows name rules on, so split_names cleans each kept name.
 */
#include "installer/entry_name_rules.h"

namespace vexa::installer {

const bool CLEAN_WINDOWS_NAMES = true;

}  // namespace vexa::installer
