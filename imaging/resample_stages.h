// The resampler behind image_resize, for the imaging code and the tests:
// the stages that make resized rows, and the choice of the instruction set
// of their inner loops.
//
// A resized row is made by a horizontal and a vertical pass over the rows
// it needs. The passes' inner loops (pass_loops.h) add four channels (or
// four bytes of a row) side by side in vector registers, and the rows are
// read in bands that the worker pool runs at once. Every output byte is
// still the sum over its window in source order, each product and sum
// rounded as in scalar code, so the bytes depend neither on the number of
// threads nor on the instruction set.
#pragma once

#include <cstddef>

#include "imaging/rows/stage.h"
#include "imaging/weight_table.h"

// --- The stages --------------------------------------------------------------

// The rows of `input` resized to width x height by the separable resampler
// with `kernel`. Throws std::bad_alloc when its tables cannot be had.
StagePtr make_resized_stage(StagePtr input, int width, int height,
                            Kernel kernel);
// The rows of `input` stretched to width x height, each output pixel a copy
// of the nearest input pixel. Throws std::bad_alloc when memory runs out.
StagePtr make_nearest_stage(StagePtr input, int width, int height);

// True when the vertical pass runs first: its intermediate image
// (source width x destination height) is smaller than the other order's.
bool vertical_pass_first(int source_width, int source_height,
                         int destination_width, int destination_height);

// --- The instruction set of the inner loops ----------------------------------

// Plain doubles one lane at a time, or x86 vector registers. All give the
// same bytes.
enum class InstructionSet { scalar, sse2, avx2 };

// The set in use: the chosen one (AVX2 unless another was chosen), or the
// best one below it that the build and the processor have.
InstructionSet resample_instruction_set();
// Chooses the set for the passes that start from now on and returns the set
// then in use. Not to be called while rows are being made.
InstructionSet set_resample_instruction_set(InstructionSet set);
