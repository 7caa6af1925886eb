// What the image work offers the benchmarks beyond what the program calls
// (convert_picture.h): included by bench/ and by convert_picture.cpp, never
// by the program's other parts.
#pragma once

// Called as each image step of the work ends, with the step's name: "load",
// "enlarge (built)", "create (built)", "draw (built)", "mask (built)",
// "reduce (built)", "save (all rows made)"; "(built)" marks the steps that
// only build a stage. For measuring.
using StepObserver = void (*)(const char* step);
void SetStepObserver(StepObserver observer);
