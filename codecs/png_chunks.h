// The PNG writer's image-data chunks.
#pragma once

#include <cstddef>

// The IDAT size libpng writes with its default buffer.
inline constexpr std::size_t kIdatChunkSize = 8192;
