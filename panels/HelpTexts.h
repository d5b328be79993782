#pragma once

#include <cstddef>
#include <string_view>

namespace cadra::help
{
// The body of the topic at this position of the topic table (empty past the end).
std::string_view topicBody (std::size_t index);
} // namespace cadra::help
