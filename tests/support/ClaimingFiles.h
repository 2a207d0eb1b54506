#pragma once

#include <cstdint>
#include <string>

namespace qvtest
{

/** Bytes of a real FLAC file holding `seconds` of a 48 kHz sine in `channels` channels, whose
    stream header then claims `claimedRate` and `claimedFrames` (a damaged or hostile file: the
    frames decode as written, the header lies). A claimed length of 0 keeps the true one. */
std::string flacClaiming (std::uint32_t claimedRate, std::uint64_t claimedFrames, int channels = 2, double seconds = 0.05);

/** The same for an Ogg Vorbis file: the identification header claims `claimedRate` and the last
    page's position claims `claimedFrames` (page checksums made right again, so the decoder
    believes both). */
std::string oggClaiming (std::uint32_t claimedRate, std::uint64_t claimedFrames, int channels = 2, double seconds = 0.05);

/** An AIFF file holding `seconds` of 16-bit sound whose header claims `claimedFrames` (0
    keeps the true count). */
std::string aiffClaiming (std::uint32_t claimedFrames, int channels = 2, double seconds = 0.05);

} // namespace qvtest
