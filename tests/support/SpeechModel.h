#pragma once

#include <string>

/** Speech-model files for tests and benchmarks: no real model can be shipped or downloaded, so
    a tiny model with random weights in the library's own file layout exercises the real loader
    and the real transcription path (its text is noise, and its decoder runs to its token limit,
    so times measured with it measure the plumbing only). */
namespace qvtest
{

struct TinySpeechModelShape
{
    int audioCtx = 250;     ///< encoder frames (250: 5 s; real models have 1500, a 30 s window)
    int state = 8;          ///< width of every layer
    int heads = 1;
    int audioLayers = 1;
    int textLayers = 1;
    int textCtx = 32;       ///< decoder context; bounds each decode to textCtx / 2 - 4 tokens
    unsigned seed = 7;
    /** A model that hears nothing in any audio: its decoder's output ignores the input and
        favours the no-speech token, so every window is dropped as silence (empty text). */
    bool hearsNothing = false;
    /** Matrices quantized to 8 bits (the library's Q8_0, blocks of 32 along the width), as
        the library's quantizer writes them; the width must be a multiple of 32. */
    bool quantized = false;
};

/** Writes the model to `path` (English-only vocabulary size, 80 mel bands; matrices as 16-bit
    floats, or quantized, the rest as 32-bit floats);
    returns its size in bytes, or 0 when it could not be written. */
long writeTinySpeechModel (const std::string& path, const TinySpeechModelShape& shape = {});

/** A real model for the optional checks: $QUORVEN_SPEECH_MODEL when set, else
    ~/.tandel/models/ggml-tiny.en.bin; "" when neither exists. */
std::string realSpeechModelPath();

} // namespace qvtest
