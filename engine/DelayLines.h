#pragma once

#include <juce_dsp/juce_dsp.h>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// True when all n samples are exact zeros (of either sign).
inline bool isSilence (const float* x, int n) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 any = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
        any = _mm_or_ps (any, _mm_and_ps (_mm_loadu_ps (x + i), magnitude));
    bool silent = _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (any), _mm_setzero_si128())) == 0xffff;
    for (; i < n; ++i)
        silent = silent && x[i] == 0.0f;
    return silent;
}

// Two-channel delay of the framework's DelayLine shape, for the tape and echo stages:
// a sample goes in per channel and sample, and reads look so many samples back with
// the framework's interpolation arithmetic, so the output is the same to the bit. The
// ring is a power of two long and both channels share one write position, so a read
// is a mask, not a modulo.
//
// The piece reads (linearReads, lagrangeReads) give, four samples at a time, what the
// one-sample reads would have given at a run of write positions: a stage pushes a
// piece first and then reads it, as long as no read looks at a sample not yet pushed.
// The ring keeps room for a piece of maxPiece samples on top of the longest delay, and
// mirrors its first samples after its end, so four neighbours load without a wrap.
class StereoDelay
{
public:
    static constexpr int maxPiece = 512;

    // The largest delay a read may ask for, as the framework's maximum delay.
    void setMaximumDelayInSamples (int maxDelay)
    {
        maximumDelay = juce::jmax (0, maxDelay);
        size_t size = 8;
        while (size < (size_t) maximumDelay + 8 + maxPiece)
            size *= 2;
        for (auto& c : data)
            c.assign (size + mirrored, 0.0f);
        mask = (int) size - 1;
        write = 0;
        quiet = (int) size;
    }

    void prepare (const juce::dsp::ProcessSpec&) {}

    void reset()
    {
        for (auto& c : data)
            std::fill (c.begin(), c.end(), 0.0f);
        write = 0;
        quiet = mask + 1;
    }

    int maximumDelayInSamples() const noexcept { return maximumDelay; }

    // The sample pushed back samples ago, 1 being the most recent.
    float ago (int channel, int back) const noexcept { return data[(size_t) channel][(size_t) ((write - back) & mask)]; }

    // One sample into each channel.
    void push (float left, float right) noexcept
    {
        data[0][(size_t) write] = left;
        data[1][(size_t) write] = right;
        if (write < mirrored)
        {
            data[0][(size_t) (write + mask + 1)] = left;
            data[1][(size_t) (write + mask + 1)] = right;
        }
        write = (write + 1) & mask;
        quiet = 0; // not looked at: counts as sound
    }

    // A piece of n samples (at most maxPiece) into each channel.
    void push (const float* left, const float* right, int n) noexcept
    {
        const bool silent = isSilence (left, n) && isSilence (right, n);
        const int size = mask + 1;
        if (! (silent && quiet >= size)) // a ring of silence stays as it is
        {
            for (int done = 0; done < n;)
            {
                const int span = std::min (n - done, size - write);
                std::copy (left + done, left + done + span, data[0].data() + write);
                std::copy (right + done, right + done + span, data[1].data() + write);
                write = (write + span) & mask;
                done += span;
            }
            for (auto& c : data)
                std::copy (c.data(), c.data() + mirrored, c.data() + size);
        }
        else
            write = (write + n) & mask;
        quiet = silent ? std::min (quiet + n, size) : 0;
    }

    // At least how many of the latest pushes were silence (exact zeros) in both channels.
    int quietPushes() const noexcept { return quiet; }

    // Where the next push goes.
    int position() const noexcept { return write; }

    // A delay as the framework's setDelay splits it: limited, whole part, fraction.
    struct Split
    {
        int whole;
        float fraction;
    };

    Split split (float delay) const noexcept
    {
        const float limited = juce::jlimit (0.0f, (float) maximumDelay, delay);
        const int whole = (int) limited; // the floor: never negative here
        return { whole, limited - (float) whole };
    }

    // Linear interpolation between the samples whole and whole + 1 back from
    // newest, where newest is how far back the most recent sample counts as 0.
    float linear (int channel, Split d, int newest) const noexcept
    {
        const float value1 = ago (channel, d.whole + newest);
        const float value2 = ago (channel, d.whole + newest + 1);
        return value1 + d.fraction * (value2 - value1);
    }

    // The framework's third-order Lagrange interpolation, read after this sample's push.
    struct Lagrange
    {
        int whole;
        float fraction, c1, c2, c3, c4;
    };

    Lagrange lagrange (float delay) const noexcept
    {
        auto d = split (delay);
        if (d.whole >= 1)
        {
            d.fraction++;
            d.whole--;
        }
        const float d1 = d.fraction - 1.f, d2 = d.fraction - 2.f, d3 = d.fraction - 3.f;
        return { d.whole, d.fraction, -d1 * d2 * d3 / 6.f, d2 * d3 * 0.5f, -d1 * d3 * 0.5f, d1 * d2 / 6.f };
    }

    float lagrangeAfterPush (int channel, const Lagrange& l) const noexcept
    {
        const float value1 = ago (channel, l.whole + 1);
        const float value2 = ago (channel, l.whole + 2);
        const float value3 = ago (channel, l.whole + 3);
        const float value4 = ago (channel, l.whole + 4);
        return value1 * l.c1 + l.fraction * (value2 * l.c2 + value3 * l.c3 + value4 * l.c4);
    }

    // linear (channel, split (delay[i]), newest) for i in 0..n, as read with the write
    // position at firstWrite + i.
    void linearReads (int channel, int firstWrite, const float* delay, int n, int newest, float* out) const noexcept
    {
        linearReadsOf<1> ({ channel }, { out }, firstWrite, delay, n, newest);
    }

    // linearReads of both channels at the same delays: the delays split once.
    void linearReadsStereo (int firstWrite, const float* delay, int n, int newest, float* left, float* right) const noexcept
    {
        linearReadsOf<2> ({ 0, 1 }, { left, right }, firstWrite, delay, n, newest);
    }

    // linearReads with one delay for the whole run: the reads are then neighbours,
    // loaded straight from the ring in spans that do not wrap.
    void linearReadsAt (int channel, int firstWrite, float delay, int n, int newest, float* out) const noexcept
    {
        const float* x = data[(size_t) channel].data();
        const auto d = split (delay);
        const __m128 fraction = _mm_set1_ps (d.fraction);
        const int size = mask + 1;
        for (int i = 0; i < n;)
        {
            const int start = (firstWrite + i - newest - d.whole - 1) & mask; // sample i's value2
            const int run = std::min (n - i, size - start);
            const float* older = x + start;
            float* o = out + i;
            int k = 0;
            for (; k + 4 <= run; k += 4)
            {
                const __m128 value2 = _mm_loadu_ps (older + k), value1 = _mm_loadu_ps (older + k + 1);
                _mm_storeu_ps (o + k, _mm_add_ps (value1, _mm_mul_ps (fraction, _mm_sub_ps (value2, value1))));
            }
            for (; k < run; ++k)
                o[k] = older[k + 1] + d.fraction * (older[k] - older[k + 1]);
            i += run;
        }
    }

    // lagrangeAfterPush of both channels at lagrange (delay[i]) for i in 0..n, as read
    // with the write position at firstWrite + i.
    void lagrangeReads (int firstWrite, const float* delay, int n, float* left, float* right) const noexcept
    {
        const float* in[] = { data[0].data(), data[1].data() };
        float* out[] = { left, right };
        const __m128 one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f), three = _mm_set1_ps (3.0f);
        const __m128 half = _mm_set1_ps (0.5f), six = _mm_set1_ps (6.0f), sign = _mm_set1_ps (-0.0f);
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            __m128i whole;
            __m128 fraction = splitFour (delay + i, whole);
            // From one sample back on, read one later with the fraction one more.
            const __m128i later = _mm_cmpgt_epi32 (whole, _mm_setzero_si128());
            fraction = _mm_add_ps (fraction, _mm_and_ps (_mm_castsi128_ps (later), one));
            whole = _mm_add_epi32 (whole, later);

            const __m128 d1 = _mm_sub_ps (fraction, one), d2 = _mm_sub_ps (fraction, two);
            const __m128 d3 = _mm_sub_ps (fraction, three), minusD1 = _mm_xor_ps (d1, sign);
            const __m128 c1 = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (minusD1, d2), d3), six);
            const __m128 c2 = _mm_mul_ps (_mm_mul_ps (d2, d3), half);
            const __m128 c3 = _mm_mul_ps (_mm_mul_ps (minusD1, d3), half);
            const __m128 c4 = _mm_div_ps (_mm_mul_ps (d1, d2), six);

            alignas (16) int32_t base[4];
            indices (firstWrite + i - 4, whole, base);
            for (int ch = 0; ch < 2; ++ch)
            {
                // Rows of (value4, value3, value2, value1), one per sample, turned to columns.
                __m128 value4 = _mm_loadu_ps (in[ch] + base[0]), value3 = _mm_loadu_ps (in[ch] + base[1]);
                __m128 value2 = _mm_loadu_ps (in[ch] + base[2]), value1 = _mm_loadu_ps (in[ch] + base[3]);
                _MM_TRANSPOSE4_PS (value4, value3, value2, value1); // now value4 holds the four samples' value4
                const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_mul_ps (value2, c2), _mm_mul_ps (value3, c3)),
                                               _mm_mul_ps (value4, c4));
                _mm_storeu_ps (out[ch] + i, _mm_add_ps (_mm_mul_ps (value1, c1), _mm_mul_ps (fraction, sum)));
            }
        }
        for (; i < n; ++i)
        {
            const auto l = lagrange (delay[i]);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto value = [&] (int back) { return in[ch][(firstWrite + i - l.whole - back) & mask]; };
                out[ch][i] = value (1) * l.c1 + l.fraction * (value (2) * l.c2 + value (3) * l.c3 + value (4) * l.c4);
            }
        }
    }

private:
    // The linear reads of count channels at the same delays.
    template <size_t count>
    void linearReadsOf (const std::array<int, count>& channels, const std::array<float*, count>& outs, int firstWrite,
                        const float* delay, int n, int newest) const noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            __m128i whole;
            const __m128 fraction = splitFour (delay + i, whole);
            alignas (16) int32_t base[4];
            indices (firstWrite + i - newest - 1, whole, base);
            for (size_t c = 0; c < count; ++c)
                _mm_storeu_ps (outs[c] + i, linearFour (data[(size_t) channels[c]].data(), base, fraction));
        }
        for (; i < n; ++i)
        {
            const auto d = split (delay[i]);
            for (size_t c = 0; c < count; ++c)
                outs[c][i] = linearAt (data[(size_t) channels[c]].data(), firstWrite + i - newest, d);
        }
    }

    // Four linear reads whose older neighbours sit at base[k] (the newer one after it).
    static __m128 linearFour (const float* x, const int32_t* base, __m128 fraction) noexcept
    {
        // Rows of (value2, value1) of the four samples, then their columns.
        const __m128 r01 = _mm_unpacklo_ps (_mm_loadu_ps (x + base[0]), _mm_loadu_ps (x + base[1]));
        const __m128 r23 = _mm_unpacklo_ps (_mm_loadu_ps (x + base[2]), _mm_loadu_ps (x + base[3]));
        const __m128 value2 = _mm_movelh_ps (r01, r23);
        const __m128 value1 = _mm_movehl_ps (r23, r01);
        return _mm_add_ps (value1, _mm_mul_ps (fraction, _mm_sub_ps (value2, value1)));
    }

    // One linear read, the newer neighbour d.whole back from write position at.
    float linearAt (const float* x, int at, Split d) const noexcept
    {
        const float value1 = x[(at - d.whole) & mask];
        const float value2 = x[(at - d.whole - 1) & mask];
        return value1 + d.fraction * (value2 - value1);
    }

    // split of four delays: the whole parts into whole, the fractions returned.
    __m128 splitFour (const float* delay, __m128i& whole) const noexcept
    {
        const __m128 limited = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (delay), _mm_setzero_ps()),
                                           _mm_set1_ps ((float) maximumDelay));
        whole = _mm_cvttps_epi32 (limited); // the floor: never negative here
        return _mm_sub_ps (limited, _mm_cvtepi32_ps (whole));
    }

    // (start + k - whole[k]) & mask for the four lanes k.
    void indices (int start, __m128i whole, int32_t* base) const noexcept
    {
        const __m128i first = _mm_add_epi32 (_mm_set1_epi32 (start), _mm_set_epi32 (3, 2, 1, 0));
        _mm_store_si128 ((__m128i*) base, _mm_and_si128 (_mm_sub_epi32 (first, whole), _mm_set1_epi32 (mask)));
    }

    static constexpr int mirrored = 4; // samples mirrored after the ring's end
    std::array<std::vector<float>, 2> data { std::vector<float> (8 + mirrored, 0.0f),
                                             std::vector<float> (8 + mirrored, 0.0f) };
    int mask = 7, write = 0, maximumDelay = 0, quiet = 8;
};
