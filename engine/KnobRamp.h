#pragma once

#include <emmintrin.h>

// One value an effect stage takes from its knob. The stage still reads the knob once
// per block, but moves from the value it used in the previous block to the new one
// across the block, one equal step per sample, and lands on the new value at the
// block's last sample: a knob a host automates block by block (a new value at the
// start of each) then changes the sound without a step at every block edge. A held
// knob gives the same value twice, and the stage keeps its constant path. After a
// reset there is no previous value: the next block starts at its own.
struct KnobRamp
{
    float used = 0.0f;   // the value the last block ended on
    bool primed = false; // false until a block has used a value since the reset

    // The value this block moves from; from now on target counts as used.
    float from (float target) noexcept
    {
        const float start = primed ? used : target;
        used = target;
        primed = true;
        return start;
    }

    // A block that used the value without the stage (a stage switched off).
    void settleAt (float value) noexcept
    {
        used = value;
        primed = true;
    }
};

// The values of a ramp from start by step per sample, four samples at a time: sample k
// of the block (from 0) takes start + step (k + 1), so the last of n samples takes the
// value the block moves to (to a rounding) and the next block's first step follows on.
struct RampLanes
{
    __m128 start, step, index;

    RampLanes (float startValue, float stepPerSample, int firstSample) noexcept
        : start (_mm_set1_ps (startValue)), step (_mm_set1_ps (stepPerSample)),
          index (_mm_add_ps (_mm_set1_ps ((float) firstSample + 1.0f), _mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f)))
    {
    }

    // The four values from the current sample on; then moves four samples on.
    __m128 next() noexcept
    {
        const __m128 values = _mm_add_ps (start, _mm_mul_ps (step, index));
        index = _mm_add_ps (index, _mm_set1_ps (4.0f));
        return values;
    }

    // The value of one sample (k from the block's start) for the samples left over.
    static float at (float startValue, float stepPerSample, int k) noexcept
    {
        return startValue + stepPerSample * (float) (k + 1);
    }
};
