#pragma once

namespace vexa::platform {

// Whether standard error is a terminal (a console on Windows), where a line can be
// rewritten in place with '\r'; false for a pipe or a file.
bool standard_error_is_terminal();

}  // namespace vexa::platform
