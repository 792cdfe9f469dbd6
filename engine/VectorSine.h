#pragma once

// Single-precision sines of a run of values, four at a time, in place, within 1.2e-7
// of std::sin (two units in the last place over 0..2 pi). The voices' phase
// arguments (0..2 pi) and FM arguments (some tens of radians) take a short range
// reduction by multiples of pi and one polynomial; larger or non-finite values go to
// std::sin.
void sinesInPlace (float* values, int count) noexcept;
