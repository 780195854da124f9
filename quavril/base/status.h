// How a run of the tool ends.
#pragma once

namespace quavril {

// not_durable: the work is done, but its directory could not be flushed to disk, so that a power
// cut may still take it away; the run says so and ends with the status of a failed output.
enum Status { done = 0, bad_command_line = 1, not_durable = 1, bad_input = 2, not_written = 3 };

} // namespace quavril
