// Writing rows as a PNG file.
#pragma once

#include "imaging/rows/stage.h"
#include "platform/text.h"
#include "platform/work_progress.h"

// Writes the rows of `picture` as they are, top row first: a 24-bit picture
// as colour type 2 (RGB), a 32-bit one as colour type 6 (RGB with alpha).
// Non-zero when the whole file has been written and closed; zero for another
// bit count or on any failure, and then no file is left. `progress`, when
// given, follows the compression of the rows and may stop it: zero then,
// and no file is left.
int png_write_rows(const Text& path, const Stage& picture,
                   WorkProgress* progress = nullptr);
