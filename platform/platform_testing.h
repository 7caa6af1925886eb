// What the backends offer the tests and benchmarks beyond the face the
// program calls (platform.h): included by tests and by the backends that
// implement it, never by the core.
#pragma once

#include "platform/text.h"

// Deletes a file (not a folder); true when it was deleted. The tests clear
// up with it the files whose names only the backend can spell.
bool file_delete(const Text& path);
