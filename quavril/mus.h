// The MUS song check.
#pragma once

#include <string>

#include "bytes.h"

namespace quavril {

// Empty when song is a well-formed MUS song, else what is wrong with it.
std::string mus_problem(const Bytes &song);

} // namespace quavril
