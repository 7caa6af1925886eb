// What the conversion run offers the benchmarks beyond what the program
// calls (run.h): included by bench/ and by run.cpp, never by the program's
// other parts.
#pragma once

// Called as each image step of the run ends, with the step's name: "load",
// "enlarge (built)", "create (built)", "draw (built)", "mask (built)",
// "reduce (built)", "save (all rows made)"; "(built)" marks the steps that
// only build a stage. For measuring.
using StageObserver = void (*)(const char* stage);
void SetStageObserver(StageObserver observer);
