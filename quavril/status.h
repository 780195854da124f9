// How a run of the tool ends.
#pragma once

namespace quavril {

enum Status { done = 0, bad_command_line = 1, bad_input = 2, not_written = 3 };

} // namespace quavril
