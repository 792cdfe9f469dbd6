#pragma once

// 2^x of a run of small exponents, in place, four at a time: worked out in double and
// rounded once to float, so it gives the library's exp2f but for the rarest roundings.
// Meant for the vibrato, whose exponents stay below 0.09 in size; exponents beyond 1/8
// or not finite go to std::exp2.
void exp2InPlace (float* values, int count) noexcept;
