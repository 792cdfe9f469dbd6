#pragma once

// The tape stage's delay times for n samples: with the wow and flutter phases (0..1)
// starting at firstWow and firstFlutter and moving by their steps each sample,
// max(1, sin(2 pi wow) wowDepth + sin(2 pi flutter) flutterDepth + drift wowDepth 0.7
// + base) in double precision, handed on as float. The depths are those of the first
// sample; while the knob moves they change by their depth steps each sample.
struct TapeModulation
{
    double firstWow, wowStep, firstFlutter, flutterStep;
    double wowDepth, flutterDepth, baseDelay;
    double wowDepthStep = 0.0, flutterDepthStep = 0.0;
};

void tapeDelayTimes (const TapeModulation& m, const float* drift, int n, float* delay) noexcept;

// The tape's saturation in place: tanh (x drive) / drive * makeUp, four samples at a
// time (a vector tanh within a few units in the last place of the library's).
void tapeSaturate (float* x, int n, float drive, float makeUp) noexcept;

// The same while the knob moves, over a piece from block sample first: sample k of
// the block (from 0) takes the drive driveFrom + driveStep (k + 1) and the make-up
// makeUpFrom + makeUpStep (k + 1).
void tapeSaturateMoving (float* x, int n, float driveFrom, float driveStep, float makeUpFrom, float makeUpStep,
                         int first) noexcept;
