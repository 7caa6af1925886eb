// What the core offers the program's entry point (app/main.cpp), which
// sees this folder alone: start-up, the conversion run, shut-down. The
// conversion run (app/run.cpp) implements it.
#pragma once

// Start-up after the platform layer: the image layer (bitmap reader, image
// table), then the JPEG reader and the PNG writer, and the language with
// every text the run can show. 0 when the memory for them cannot be had.
int ProgramStartup();
// Where start-up ran short of memory: shows the box saying that memory ran
// out, when its texts could still be made. 0 when it could not be shown.
int ShortageBox();
// Releases every image still held.
void ProgramShutdown();

// Runs one conversion and shows its closing box (none after a cancel).
// Several pictures chosen in the open dialog go on as the run of several
// pictures (app/batch.h), whose result this returns.
//
// The image steps read as eager steps, and each tests its result at once,
// but only the load decodes pixels then. Creating the result image, the
// enlargement, the drawing on the canvas and the reduction each build a
// stage: a description of how its image's rows are made from the rows of
// the stage before (see imaging/rows/stage.h), and takes the memory
// its readers need at once, so that a step that cannot have it still fails
// as itself. Every row of every stage is made inside the save, as the PNG
// writer compresses it.
//
// Memory that runs short is met once, never tried again: before the image
// work the run ends in the box that says memory ran out, inside a step in
// that step's box. Returns 1 when the PNG was written, even where no memory
// was left for the "Done." box; throws std::bad_alloc only when an error
// box could not be shown for want of memory.
int ConversionRun();
