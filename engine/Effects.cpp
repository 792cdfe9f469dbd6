#include "KnobRamp.h"
#include "OnePole.h"
#include "RandomDraws.h"
#include "SynthEngine.h"
#include "TapeModulation.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Knobs arrive as 0..1; anything outside is limited rather than trusted.
float knob (float value) { return juce::jlimit (0.0f, 1.0f, value); }

// Pole of a one-pole low-pass at the given corner frequency.
float onePoleCoefficient (double cornerHz, double sampleRate)
{
    return (float) std::exp (-twoPi * cornerHz / sampleRate);
}

// std::round without the library call: the nearest whole number, halves away from zero.
inline float roundHalfAway (float x)
{
    if (! (std::abs (x) < 8388608.0f)) // 2^23: already whole (or not a number)
        return x;
    const float whole = (float) (int32_t) x; // towards zero
    const float rest = x - whole;            // exact
    const float rounded = rest >= 0.5f ? whole + 1.0f : (rest <= -0.5f ? whole - 1.0f : whole);
    return std::copysign (rounded, x);
}

// Echo tempo: the echo's own tempo, else the arpeggiator's, else the host's, else 100 BPM.
float echoTempoFor (const BlockSettings& s)
{
    float bpm = tempoknob::fallbackBpm;
    if (tempoknob::isOwnTempo (s.echoTempo))
        bpm = s.echoTempo;
    else if (tempoknob::isOwnTempo (s.arpTempo))
        bpm = s.arpTempo;
    else if (hosttransport::isUsableTempo (s.hostBpm))
        bpm = s.hostBpm;
    return juce::jlimit (30.0f, 600.0f, bpm);
}

// A value a stage moves across its block (KnobRamp): the value it moves from and its
// step per sample; a held value has step 0.
struct Ramp
{
    float start, step;
};

// The width and level stage over n samples while a knob moves: each sample takes its
// own spread and gain. Otherwise as the held stage (processWidthAndLevel). Not inlined:
// inside the block loop it would crowd the held stage's registers.
[[gnu::noinline]] void widthAndLevelMoving (float* left, float* right, int n, Ramp spread, Ramp gain)
{
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 knee = _mm_set1_ps (0.7f), magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    RampLanes spreads (spread.start, spread.step, 0), gains (gain.start, gain.step, 0);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 vSpread = spreads.next(), vGain = gains.next();
        const __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        const __m128 mid = _mm_mul_ps (_mm_add_ps (l, r), half);
        const __m128 side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (l, r), half), vSpread);
        const __m128 newLeft = _mm_mul_ps (_mm_add_ps (mid, side), vGain);
        const __m128 newRight = _mm_mul_ps (_mm_sub_ps (mid, side), vGain);
        _mm_storeu_ps (left + i, newLeft);
        _mm_storeu_ps (right + i, newRight);
        const __m128 within = _mm_and_ps (_mm_cmple_ps (_mm_and_ps (newLeft, magnitude), knee),
                                          _mm_cmple_ps (_mm_and_ps (newRight, magnitude), knee));
        if (_mm_movemask_ps (within) != 0xf)
            for (int k = i; k < i + 4; ++k)
            {
                left[k] = softClip (left[k]);
                right[k] = softClip (right[k]);
            }
    }
    for (; i < n; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f * RampLanes::at (spread.start, spread.step, i);
        const float g = RampLanes::at (gain.start, gain.step, i);
        left[i] = softClip ((mid + side) * g);
        right[i] = softClip ((mid - side) * g);
    }
}

// The echo's feedback and output over a piece of n samples from block sample first:
// back = x + back feedback (what goes into the line), x += y wet. Held, the feedback
// and the wet level are the ramps' starts; moving, each sample takes its own.
template <bool moving>
void echoMix (float* x, const float* y, float* back, int n, Ramp feedback, Ramp wet, int first)
{
    __m128 vFeedback = _mm_set1_ps (feedback.start), vWet = _mm_set1_ps (wet.start);
    RampLanes feedbacks (feedback.start, feedback.step, first), wets (wet.start, wet.step, first);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        if constexpr (moving)
        {
            vFeedback = feedbacks.next();
            vWet = wets.next();
        }
        const __m128 in = _mm_loadu_ps (x + i);
        _mm_storeu_ps (back + i, _mm_add_ps (in, _mm_mul_ps (_mm_loadu_ps (back + i), vFeedback)));
        _mm_storeu_ps (x + i, _mm_add_ps (in, _mm_mul_ps (_mm_loadu_ps (y + i), vWet)));
    }
    for (; i < n; ++i)
    {
        const float f = moving ? RampLanes::at (feedback.start, feedback.step, first + i) : feedback.start;
        const float w = moving ? RampLanes::at (wet.start, wet.step, first + i) : wet.start;
        back[i] = x[i] + back[i] * f;
        x[i] += y[i] * w;
    }
}

// The one-pole low-pass in place over a piece from block sample first while its
// coefficient moves (KnobRamp): sample by sample, each with its own g. Returns the
// new state.
float onePoleMoving (float* x, int n, float state, Ramp g, int first)
{
    for (int i = 0; i < n; ++i)
    {
        state += (x[i] - state) * RampLanes::at (g.start, g.step, first + i);
        x[i] = state;
    }
    return state;
}
} // namespace

float softClip (float x)
{
    const float magnitude = std::abs (x);
    if (magnitude <= 0.7f)
        return x;
    const float shaped = 0.7f + 0.3f * std::tanh ((magnitude - 0.7f) / 0.3f);
    return x < 0.0f ? -shaped : shaped;
}

void SynthEngine::processCrush (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float c = knob (blockSettings.crush);
    const float steps = std::exp2 (15.0f - 10.0f * c);
    // Hold clock from 44.1 kHz down to 5.5 kHz, whatever the sample rate.
    const float rate = std::pow (0.12471655f, c) * 44100.0f / (float) sampleRate;
    const float dry = 1.0f - c;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const int numSamples = buffer.getNumSamples();

    // Silence in with silence held: every hold takes silence again, so only the hold
    // clock moves.
    if (crushHeld[0] == 0.0f && crushHeld[1] == 0.0f && isSilence (left, numSamples)
        && isSilence (right, numSamples))
    {
        float phase = crushPhase;
        if (rate < 1.0f && phase < 1.0f)
        {
            // The phase stays below 2, so its floor past 1 is 1: a subtraction without
            // the conversions to and from a whole number in the chain.
            for (int i = 0; i < numSamples; ++i)
            {
                phase += rate;
                phase -= phase >= 1.0f ? 1.0f : 0.0f;
            }
        }
        else
            for (int i = 0; i < numSamples; ++i)
            {
                phase += rate;
                if (phase >= 1.0f)
                    phase -= (float) (int) phase;
            }
        crushPhase = phase;
        return;
    }

    // In locals: the stores to the buffer would otherwise make the compiler write the
    // phase and the held samples back to the engine on every sample.
    float phase = crushPhase, heldLeft = crushHeld[0], heldRight = crushHeld[1];
    for (int i = 0; i < numSamples; ++i)
    {
        phase += rate;
        if (phase >= 1.0f)
        {
            phase -= (float) (int) phase; // its floor: the phase is never negative
            heldLeft = roundHalfAway (steps * left[i]) / steps;
            heldRight = roundHalfAway (steps * right[i]) / steps;
        }
        left[i] = dry * left[i] + c * heldLeft;
        right[i] = dry * right[i] + c * heldRight;
    }
    crushPhase = phase;
    crushHeld = { heldLeft, heldRight };
}

void SynthEngine::processTape (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float t = knob (blockSettings.tape);
    const double fs = sampleRate;
    const int total = buffer.getNumSamples();
    if (total == 0)
        return; // uses no value, so the next block moves from the last one used

    const auto toneGainFor = [fs] (float knobValue)
    { return 1.0f - onePoleCoefficient (18000.0 * std::pow (2.0 / 9.0, (double) knobValue), fs); };
    const float toneGain = toneGainFor (t);
    const OnePole toneFilter (toneGain);
    const double wowDepth = t * 0.0022 * fs;
    const double flutterDepth = t * 0.00025 * fs;
    const double baseDelay = 0.03 * fs;
    const double wowStep = 0.55 / fs;
    const double flutterStep = 6.3 / fs;
    const float drive = 1.0f + 2.6f * t;
    const float makeUp = 1.0f + 0.35f * t;
    const int driftPeriod = (int) (0.15 * fs);

    // A moving knob moves the depths, the drive, the make-up and the tone from the last
    // block's across this one (KnobRamp): the read point glides instead of jumping at
    // the block's edge, and the level and the tone follow.
    const float from = tapeRamp.from (t);
    const bool moving = from != t;
    const double depthFrom = from;
    const Ramp driveRamp { 1.0f + 2.6f * from, 2.6f * (t - from) / (float) total };
    const Ramp makeUpRamp { 1.0f + 0.35f * from, 0.35f * (t - from) / (float) total };
    const float toneGainFrom = moving ? toneGainFor (from) : toneGain;
    const Ramp toneRamp { toneGainFrom, (toneGain - toneGainFrom) / (float) total };

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // In pieces: first the drift of every sample and the phases, then the delay
    // times, the delay reads, the saturation and the tone, each in a pass of its own.
    constexpr int piece = 256;
    std::array<float, piece> drift, delay;
    TapeModulation modulation { 0.0, wowStep, 0.0, flutterStep, wowDepth, flutterDepth, baseDelay };
    if (moving)
    {
        modulation.wowDepthStep = ((double) t - depthFrom) * 0.0022 * fs / total;
        modulation.flutterDepthStep = ((double) t - depthFrom) * 0.00025 * fs / total;
    }
    for (int done = 0; done < total; done += piece)
    {
        const int n = std::min (piece, total - done);
        for (int i = 0; i < n; ++i)
        {
            if (--driftCountdown <= 0)
            {
                driftCountdown = driftPeriod;
                driftTarget = 2.0f * random.nextFloat() - 1.0f;
            }
            driftValue += (driftTarget - driftValue) * 0.00004f;
            drift[(size_t) i] = driftValue;
        }
        // The phases step once per sample: the piece's first, then its last (a piece
        // is far shorter than a cycle, so each wraps at most once).
        const auto wrapped = [] (double phase) { return phase >= 1.0 ? phase - 1.0 : phase; };
        modulation.firstWow = wrapped (wowPhase + wowStep);
        modulation.firstFlutter = wrapped (flutterPhase + flutterStep);
        wowPhase = wrapped (modulation.firstWow + (double) (n - 1) * wowStep);
        flutterPhase = wrapped (modulation.firstFlutter + (double) (n - 1) * flutterStep);

        // The piece goes in first, then every sample reads its delay four at a time
        // (no read looks ahead of its own sample). Silence in, with silence all through
        // the delay and the tone filter at rest, stays silence: nothing to read.
        float* channel[] = { left + done, right + done };
        const int firstWrite = tapeDelay.position() + 1;
        tapeDelay.push (channel[0], channel[1], n);
        if (tapeDelay.quietPushes() > tapeDelay.maximumDelayInSamples() + 4 + n && tapeToneState[0] == 0.0f
            && tapeToneState[1] == 0.0f)
            continue;
        if (moving)
        {
            modulation.wowDepth = depthFrom * 0.0022 * fs + modulation.wowDepthStep * (done + 1);
            modulation.flutterDepth = depthFrom * 0.00025 * fs + modulation.flutterDepthStep * (done + 1);
        }
        tapeDelayTimes (modulation, drift.data(), n, delay.data());
        tapeDelay.lagrangeReads (firstWrite, delay.data(), n, channel[0], channel[1]);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = channel[ch];
            auto& state = tapeToneState[(size_t) ch];
            if (moving)
            {
                tapeSaturateMoving (x, n, driveRamp.start, driveRamp.step, makeUpRamp.start, makeUpRamp.step, done);
                state = onePoleMoving (x, n, state, toneRamp, done);
            }
            else
            {
                tapeSaturate (x, n, drive, makeUp);
                state = toneFilter.run (x, x, n, state);
            }
        }
    }
}

void SynthEngine::processChorus (juce::AudioBuffer<float>& buffer)
{
    const float c = knob (blockSettings.chorus);
    chorusUnit.setRate (0.4f);
    chorusUnit.setDepth (0.5f * c + 0.15f);
    chorusUnit.setMix (0.5f * c);
    chorusUnit.process (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
}

void SynthEngine::processDust (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float d = knob (blockSettings.dust);
    const float noiseGain = 1.0f - onePoleCoefficient (5000.0, sampleRate);
    // Per-sample click chance, deliberately not scaled by the sample rate.
    const float clickChance = d * d * 0.0016f;
    const float clickSize = 0.22f * d;
    const float hissLevel = 0.008f * d;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // The engine's random sequence, drawn ahead a piece at a time (three draws a
    // sample, a fourth for each click) and handed back where the piece got to. The
    // draws are sorted out first (hiss draws per channel, the rare clicks), then the
    // two hiss filters run four samples at a time; the click's decay only runs while
    // something of a click is left.
    constexpr int piece = 128, room = 4 * piece;
    std::array<float, room> draws;
    std::array<float, piece> hissL, hissR, clicks;
    const OnePole hissFilter (noiseGain);
    juce::int64 seed = random.getSeed();
    float impulse = dustImpulse, noiseL = dustNoiseState[0], noiseR = dustNoiseState[1];
    for (int done = 0, total = buffer.getNumSamples(); done < total; done += piece)
    {
        const int n = std::min (piece, total - done);
        int drawn = 3 * n + 4 - (3 * n) % 4, used = 0;
        randomdraws::draw (seed, draws.data(), drawn);
        float* l = left + done;
        float* r = right + done;
        int lastClick = -1;
        const __m128 vChance = _mm_set1_ps (clickChance), two = _mm_set1_ps (2.0f), one = _mm_set1_ps (1.0f);
        for (int i = 0; i < n; ++i)
        {
            // Four samples without a click are twelve draws in threes (test, left,
            // right): taken apart by shuffles, tested together. A click among them
            // sends the sample to the steps below.
            while (i + 4 <= n && used + 12 <= drawn)
            {
                const float* twelve = draws.data() + used;
                const __m128 v0 = _mm_loadu_ps (twelve), v1 = _mm_loadu_ps (twelve + 4), v2 = _mm_loadu_ps (twelve + 8);
                const __m128 tests = _mm_shuffle_ps (v0, _mm_shuffle_ps (v1, v2, _MM_SHUFFLE (1, 1, 2, 2)),
                                                     _MM_SHUFFLE (2, 0, 3, 0));
                if (_mm_movemask_ps (_mm_cmplt_ps (tests, vChance)) != 0)
                    break;
                // left: v0[1] v1[0] v1[3] v2[2]; right: v0[2] v1[1] v2[0] v2[3]
                const __m128 l01 = _mm_shuffle_ps (v0, v1, _MM_SHUFFLE (0, 0, 1, 1));
                const __m128 l23 = _mm_shuffle_ps (v1, v2, _MM_SHUFFLE (2, 2, 3, 3));
                const __m128 r01 = _mm_shuffle_ps (v0, v1, _MM_SHUFFLE (1, 1, 2, 2));
                const __m128 r23 = _mm_shuffle_ps (v2, v2, _MM_SHUFFLE (3, 3, 0, 0));
                const __m128 hl = _mm_shuffle_ps (l01, l23, _MM_SHUFFLE (2, 0, 2, 0));
                const __m128 hr = _mm_shuffle_ps (r01, r23, _MM_SHUFFLE (2, 0, 2, 0));
                _mm_storeu_ps (hissL.data() + i, _mm_sub_ps (_mm_mul_ps (two, hl), one));
                _mm_storeu_ps (hissR.data() + i, _mm_sub_ps (_mm_mul_ps (two, hr), one));
                _mm_storeu_ps (clicks.data() + i, _mm_setzero_ps());
                used += 12;
                i += 4;
            }
            if (i == n)
                break;
            if (used + 4 > drawn) // clicks took more: draw the rest of the room
            {
                randomdraws::draw (randomdraws::skip (seed, (uint64_t) drawn), draws.data() + drawn, room - drawn);
                drawn = room;
            }
            float click = 0.0f;
            if (clickChance > draws[(size_t) used++])
            {
                click = (2.0f * draws[(size_t) used++] - 1.0f) * clickSize;
                lastClick = i;
            }
            clicks[(size_t) i] = click;
            hissL[(size_t) i] = 2.0f * draws[(size_t) used++] - 1.0f;
            hissR[(size_t) i] = 2.0f * draws[(size_t) used++] - 1.0f;
        }
        seed = randomdraws::skip (seed, (uint64_t) used);

        noiseL = hissFilter.run (hissL.data(), hissL.data(), n, noiseL);
        noiseR = hissFilter.run (hissR.data(), hissR.data(), n, noiseR);
        // Past the last click, once the impulse has died away, the clicks are the
        // zeros already written.
        for (int i = 0; i < n && (i <= lastClick || impulse != 0.0f); ++i)
        {
            impulse = impulse * 0.32f + clicks[(size_t) i];
            clicks[(size_t) i] = impulse;
        }

        // Then added four samples at a time.
        const __m128 vHiss = _mm_set1_ps (hissLevel), vClick = _mm_set1_ps (0.7f);
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            const __m128 c = _mm_mul_ps (_mm_loadu_ps (clicks.data() + i), vClick);
            _mm_storeu_ps (l + i, _mm_add_ps (_mm_loadu_ps (l + i),
                                              _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (hissL.data() + i), vHiss), c)));
            _mm_storeu_ps (r + i, _mm_add_ps (_mm_loadu_ps (r + i),
                                              _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (hissR.data() + i), vHiss), c)));
        }
        for (; i < n; ++i)
        {
            l[i] += hissL[(size_t) i] * hissLevel + clicks[(size_t) i] * 0.7f;
            r[i] += hissR[(size_t) i] * hissLevel + clicks[(size_t) i] * 0.7f;
        }
    }
    dustImpulse = impulse;
    dustNoiseState = { noiseL, noiseR };
    random.setSeed (seed);
}

void SynthEngine::processEcho (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float e = knob (blockSettings.echo);
    const float fs = (float) sampleRate;
    const float beat = 60.0f / echoTempoFor (blockSettings);
    // Dotted eighth on the left, the beat on the right.
    const std::array<float, 2> target { juce::jlimit (16.0f, 1.9f * fs, 0.75f * beat * fs),
                                        juce::jlimit (16.0f, 1.9f * fs, beat * fs) };

    if (echoSnap)
    {
        echoDelaySamples = target;
        echoSnap = false;
    }

    const float glide = (float) (1.0 - std::exp (-1.0 / (0.25 * sampleRate)));
    const float feedback = 0.28f + 0.22f * e;
    const float wet = 0.42f * e;
    const OnePole toneFilter (1.0f - onePoleCoefficient (4500.0, sampleRate));

    // A moving knob moves the feedback and the wet level from the last block's across
    // this one (KnobRamp), sample by sample.
    const int total = buffer.getNumSamples();
    const float from = total > 0 ? echoRamp.from (e) : e;
    const bool moving = from != e;
    const float feedbackFrom = 0.28f + 0.22f * from, wetFrom = 0.42f * from;
    const float feedbackStep = moving ? (feedback - feedbackFrom) / (float) total : 0.0f;
    const float wetStep = moving ? (wet - wetFrom) / (float) total : 0.0f;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // In pieces no longer than the shortest delay, so every read of a piece looks at
    // samples from before it: the delay times first, then the reads four at a time,
    // the tone and feedback sample by sample, and the piece's feedback pushed last.
    constexpr int piece = 256;
    std::array<std::array<float, piece>, 2> delay, delayed, fedBack;
    for (int done = 0; done < total;)
    {
        const float shortest = std::min ({ echoDelaySamples[0], echoDelaySamples[1], target[0], target[1] });
        const int n = std::min ({ piece, total - done, (int) shortest }); // the glide stays between the two
        float* channel[] = { left + done, right + done };
        std::array<bool, 2> settled;
        for (size_t c = 0; c < 2; ++c)
        {
            float d = echoDelaySamples[c];
            settled[c] = d + (target[c] - d) * glide == d; // then it stays there
            if (! settled[c])
                for (int i = 0; i < n; ++i)
                {
                    d += (target[c] - d) * glide;
                    delay[c][(size_t) i] = d;
                }
            echoDelaySamples[c] = d;
        }

        // Silence in, with silence all through the delay and the tone at rest: the
        // output and what goes back in are silence too.
        if (isSilence (channel[0], n) && isSilence (channel[1], n)
            && echoDelay.quietPushes() > echoDelay.maximumDelayInSamples() + 1 + n && echoToneState[0] == 0.0f
            && echoToneState[1] == 0.0f)
        {
            echoDelay.push (channel[0], channel[1], n);
            done += n;
            continue;
        }

        for (size_t c = 0; c < 2; ++c)
        {
            if (settled[c])
                echoDelay.linearReadsAt ((int) c, echoDelay.position(), echoDelaySamples[c], n, 0, delayed[c].data());
            else
                echoDelay.linearReads ((int) c, echoDelay.position(), delay[c].data(), n, 0, delayed[c].data());
            float* x = channel[c];
            const float* y = delayed[c].data();
            float* back = fedBack[c].data();
            echoToneState[c] = toneFilter.run (y, back, n, echoToneState[c]);
            if (moving)
                echoMix<true> (x, y, back, n, { feedbackFrom, feedbackStep }, { wetFrom, wetStep }, done);
            else
                echoMix<false> (x, y, back, n, { feedback, 0.0f }, { wet, 0.0f }, done);
        }
        echoDelay.push (fedBack[0].data(), fedBack[1].data(), n);
        done += n;
    }
}

void SynthEngine::processHaze (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const float h = knob (blockSettings.haze);

    juce::Reverb::Parameters p;
    p.roomSize = 0.7f + 0.28f * h;
    p.damping = std::max (0.55f - 0.3f * h, 0.1f);
    p.wetLevel = 0.4f * h;
    p.dryLevel = 1.0f;
    p.width = 1.0f;
    p.freezeMode = 0.0f;
    reverb.setParameters (p);

    // With the knob at 0 and the wet gains settled there, the reverb cannot be heard:
    // it stops (and empties) instead of running unheard.
    if (h == 0.0f && reverb.isDryOnly())
        reverb.processDryOnly (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
    else
        reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
}

// Narrow pulses (mostly low) and FM sines whose sidebands fold onto 0 Hz give the voices
// an offset, and the reverb's combs multiply it. It is taken out here, after the last
// stage that could use it and before the clipper: the tape's saturation still shapes the
// signal it was voiced with, and the clipper and the output carry no offset.
void SynthEngine::removeOffset (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const int n = buffer.getNumSamples();
    outputDcBlocker.process (left, right, n, isSilence (left, n) && isSilence (right, n));
}

void SynthEngine::processWidthAndLevel (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    const int n = buffer.getNumSamples();
    if (n == 0)
        return; // uses no value, so the next block moves from the last one used
    const float spread = juce::jlimit (0.0f, 2.0f, 2.0f * blockSettings.width);
    const float gain = std::pow (juce::jlimit (0.0f, 1.0f, blockSettings.level), 1.5f) * 1.25f;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    // A moving knob moves the spread and the gain from the last block's across this one
    // (KnobRamp).
    if (const float spreadFrom = widthRamp.from (spread), gainFrom = levelRamp.from (gain);
        spreadFrom != spread || gainFrom != gain)
    {
        widthAndLevelMoving (left, right, n, { spreadFrom, (spread - spreadFrom) / (float) n },
                             { gainFrom, (gain - gainFrom) / (float) n });
        return;
    }

    // Four samples at a time; the soft clip only where one of them goes past its knee.
    const __m128 half = _mm_set1_ps (0.5f), vSpread = _mm_set1_ps (spread), vGain = _mm_set1_ps (gain);
    const __m128 knee = _mm_set1_ps (0.7f), magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        const __m128 mid = _mm_mul_ps (_mm_add_ps (l, r), half);
        const __m128 side = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (l, r), half), vSpread);
        const __m128 newLeft = _mm_mul_ps (_mm_add_ps (mid, side), vGain);
        const __m128 newRight = _mm_mul_ps (_mm_sub_ps (mid, side), vGain);
        _mm_storeu_ps (left + i, newLeft);
        _mm_storeu_ps (right + i, newRight);
        // Not past the knee (nor a number that compares false): left as it is.
        const __m128 within = _mm_and_ps (_mm_cmple_ps (_mm_and_ps (newLeft, magnitude), knee),
                                          _mm_cmple_ps (_mm_and_ps (newRight, magnitude), knee));
        if (_mm_movemask_ps (within) != 0xf)
            for (int k = i; k < i + 4; ++k)
            {
                left[k] = softClip (left[k]);
                right[k] = softClip (right[k]);
            }
    }
    for (; i < n; ++i)
    {
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (left[i] - right[i]) * 0.5f * spread;
        left[i] = softClip ((mid + side) * gain);
        right[i] = softClip ((mid - side) * gain);
    }
}

void SynthEngine::feedScope (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    // One load here and one store at the end: the oscilloscope only ever sees
    // whole-block advances of the write position.
    int position = scopeWriteIndex.load();
    if (position < 0 || position >= scopeSize)
        position = ((position % scopeSize) + scopeSize) % scopeSize;

    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (1);

    // Every scopeDecimationFactor-th sample, counting on from the last block's.
    const int n = buffer.getNumSamples();
    int i = scopeDecimationFactor - 1 - juce::jlimit (0, scopeDecimationFactor - 1, scopeDecimation);
    for (; i < n; i += scopeDecimationFactor)
    {
        scopeBuffer[(size_t) position] = (left[i] + right[i]) * 0.5f;
        position = (position + 1) % scopeSize;
    }
    scopeDecimation = (scopeDecimationFactor - 1) - (i - n);

    scopeWriteIndex.store (position);
}
