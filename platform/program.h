// What the core offers the program's entry point (app/main.cpp), which
// sees this folder alone: start-up, the conversion run, shut-down. The
// conversion run (app/run.cpp) implements it.
#pragma once

// Start-up after the platform layer: the image layer (bitmap reader, image
// table), then the JPEG reader and the PNG writer, and the language with
// every text the run can show. False when the memory for them cannot be
// had.
bool ProgramStartup();
// Where start-up ran short of memory: shows the box saying that memory ran
// out, when its texts could still be made. False when it could not be shown.
bool ShortageBox();
// Releases every image still held.
void ProgramShutdown();

// Runs one conversion and shows its closing box (none after a cancel): the
// open dialog, then the run of the one picture chosen there, or of the
// several pictures chosen together (app/batch.h), whose result this returns.
// The image work of each picture is ConvertPicture (app/convert_picture.h).
//
// Memory that runs short is met once, never tried again: before the image
// work the run ends in the box that says memory ran out, inside a step in
// that step's box. Returns true when the PNG was written, even where no
// memory was left for the "Done." box; throws std::bad_alloc only when an
// error box could not be shown for want of memory.
bool ConversionRun();
