// PNG files that CHIPCUT refuses, one for each rule, with the reader's
// reason and the run's: for the reader's tests and the end-to-end ones.
#ifndef TESTS_PNG_REFUSALS_H_
#define TESTS_PNG_REFUSALS_H_

#include <vector>

#include "formats/png.h"
#include "tests/png_builder.h"
#include "formats/bitmap.h"

struct PngRefusal {
  const char* what;
  Bytes file;
  PngError error;     // what the reader says; kNone for a sound PNG
  BitmapError sheet;  // what the run says
};

std::vector<PngRefusal> png_refusals();

// A picture of 32 x 32 pixels, 8 bits deep, with every filter type.
PngPlan good_png_plan();

#endif  // TESTS_PNG_REFUSALS_H_
