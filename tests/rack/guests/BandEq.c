/* A small equaliser for the calibration tests, one channel in and out (so a stereo slot runs it
   as a pair). Three bands, each with a switch that must be on before its knobs do anything,
   a filter type, a frequency knob over 20..20000 Hz (logarithmic by its port properties, linear
   in the host's normalised range) and a gain; an output level and a designated enable port
   (off = bypass, as hosts expect of lv2:enabled).

   Ports: 0 in, 1 out, 2 enable, 3 Output (dB), then per band b (1..3) at 4 + 4 (b - 1):
   "Band b on", "Type b" (0 bell Q 1, 1 low shelf, 2 high shelf, 3 high-pass, 4 low-pass; shelves
   of slope 1, passes of Q 0.7071: the audio-EQ cookbook's biquads), "Frequency b", "Gain b".
   Band names share no leading letters with their switches, so a switch can only be paired
   with its knobs by what it does. */

#include <lv2/core/lv2.h>

#include <math.h>
#include <stdlib.h>

#define BAND_COUNT 3
#define PORT_COUNT (4 + 4 * BAND_COUNT)

typedef struct
{
    double b0, b1, b2, a1, a2;
    double z1, z2;
    float type, freq, gain;   /* the settings the coefficients were made for */
    int made;
} Band;

typedef struct
{
    const float* in;
    float* out;
    const float* ports[PORT_COUNT];
    double rate;
    Band bands[BAND_COUNT];
} BandEq;

static void design (Band* b, int type, double freq, double gainDb, double rate)
{
    const double pi = 3.14159265358979323846;
    if (freq < 10.0)
        freq = 10.0;
    if (freq > 0.45 * rate)
        freq = 0.45 * rate;
    const double A = pow (10.0, gainDb / 40.0), w = 2.0 * pi * freq / rate, c = cos (w), s = sin (w);
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type)
    {
        case 0: /* bell, Q 1 */
        {
            const double alpha = s / 2.0;
            b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A;
            a0 = 1 + alpha / A; a1 = -2 * c; a2 = 1 - alpha / A;
            break;
        }
        case 1: /* low shelf, slope 1 */
        case 2: /* high shelf, slope 1 */
        {
            const double alpha = s / 2.0 * sqrt (2.0), sq = 2.0 * sqrt (A) * alpha;
            if (type == 1)
            {
                b0 = A * ((A + 1) - (A - 1) * c + sq); b1 = 2 * A * ((A - 1) - (A + 1) * c); b2 = A * ((A + 1) - (A - 1) * c - sq);
                a0 = (A + 1) + (A - 1) * c + sq;        a1 = -2 * ((A - 1) + (A + 1) * c);     a2 = (A + 1) + (A - 1) * c - sq;
            }
            else
            {
                b0 = A * ((A + 1) + (A - 1) * c + sq); b1 = -2 * A * ((A - 1) + (A + 1) * c); b2 = A * ((A + 1) + (A - 1) * c - sq);
                a0 = (A + 1) - (A - 1) * c + sq;         a1 = 2 * ((A - 1) - (A + 1) * c);      a2 = (A + 1) - (A - 1) * c - sq;
            }
            break;
        }
        case 3: /* high-pass, Q 0.7071 */
        case 4: /* low-pass */
        {
            const double alpha = s / (2.0 * 0.70710678118654752);
            if (type == 3)
            {
                b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2;
            }
            else
            {
                b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2;
            }
            a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
            break;
        }
        default: break;
    }
    b->b0 = b0 / a0; b->b1 = b1 / a0; b->b2 = b2 / a0; b->a1 = a1 / a0; b->a2 = a2 / a0;
}

static LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* features)
{
    (void) d; (void) bundle; (void) features;
    BandEq* e = (BandEq*) calloc (1, sizeof (BandEq));
    if (e != NULL)
        e->rate = rate;
    return (LV2_Handle) e;
}

static void connect (LV2_Handle h, uint32_t port, void* data)
{
    BandEq* e = (BandEq*) h;
    if (port == 0)
        e->in = (const float*) data;
    else if (port == 1)
        e->out = (float*) data;
    else if (port < PORT_COUNT)
        e->ports[port] = (const float*) data;
}

static void activate (LV2_Handle h)
{
    BandEq* e = (BandEq*) h;
    for (int b = 0; b < BAND_COUNT; ++b)
        e->bands[b].z1 = e->bands[b].z2 = 0.0;
}

static float port (const BandEq* e, int index, float fallback)
{
    return e->ports[index] != NULL ? *e->ports[index] : fallback;
}

static void run (LV2_Handle h, uint32_t samples)
{
    BandEq* e = (BandEq*) h;
    if (e->in == NULL || e->out == NULL)
        return;
    if (port (e, 2, 1.0f) < 0.5f)
    {
        for (uint32_t i = 0; i < samples; ++i)
            e->out[i] = e->in[i];
        return;
    }
    const double output = pow (10.0, port (e, 3, 0.0f) / 20.0);
    for (uint32_t i = 0; i < samples; ++i)
        e->out[i] = e->in[i];
    for (int b = 0; b < BAND_COUNT; ++b)
    {
        const int base = 4 + 4 * b;
        if (port (e, base, 0.0f) < 0.5f)
            continue;
        Band* band = &e->bands[b];
        const float type = port (e, base + 1, 0.0f), freq = port (e, base + 2, 1000.0f), gain = port (e, base + 3, 0.0f);
        if (! band->made || type != band->type || freq != band->freq || gain != band->gain)
        {
            design (band, (int) lrintf (type), freq, gain, e->rate);
            band->type = type;
            band->freq = freq;
            band->gain = gain;
            band->made = 1;
        }
        for (uint32_t i = 0; i < samples; ++i)
        {
            const double x = e->out[i], y = band->b0 * x + band->z1;
            band->z1 = band->b1 * x - band->a1 * y + band->z2;
            band->z2 = band->b2 * x - band->a2 * y;
            e->out[i] = (float) y;
        }
    }
    for (uint32_t i = 0; i < samples; ++i)
        e->out[i] = (float) (e->out[i] * output);
}

static void cleanup (LV2_Handle h)
{
    free (h);
}

const LV2_Descriptor* bandEqDescriptor (void)
{
    static const LV2_Descriptor descriptor = { "urn:quorven:test:bandeq", instantiate, connect, activate, run, NULL, cleanup, NULL };
    return &descriptor;
}
