// Character-set conversion hook of the formatting pipeline. Inert: nothing in the program calls it.
#pragma once

// The converter command for the page at `path`: always null, so the pipeline never holds a
// conversion stage.
const char* get_converter(const char* path);
