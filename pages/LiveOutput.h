#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** The live output: one output device, "QUORVEN Live Output", that plays whatever reaches it on
    the user's speakers and into the streaming cable "QUORVEN Audio" at the same time, so a
    stream app can take the cable as its microphone while the performer still hears everything.

    Over the JACK sound system: a device is a JACK client (its id is its position in the
    listing, from 1; its UID is the client's name); the cable is a client named exactly
    "QUORVEN Audio" (installed by the user, or a null sink of that name under PipeWire's JACK);
    the speakers are the client owning the first physical playback ports that is not the cable
    and whose name does not begin with "QUORVEN". The live output is a client of this process
    with two inputs and two outputs that copies its inputs to its outputs, which are connected
    to both the speakers and the cable. It lasts as long as the program; the next press builds
    it again.

    Message thread only (the copy runs on JACK's own thread). Nothing here throws; with no JACK
    server every list is empty. */
namespace tandel::live
{

/** What building the live output came to. */
struct SetupResult
{
    bool ok = false;           ///< the device was built and is listed
    juce::String message;      ///< the sentence for the user
    std::uint32_t deviceId = 0; ///< the new device's id, 0 unless ok
};

/** The ids of every device (client), in the sound system's order, from 1. */
std::vector<std::uint32_t> allDevices();

/** The device's name; empty when there is no such device. */
juce::String deviceName (std::uint32_t id);

/** The device's unique identifier (under JACK its client name); empty when there is none. */
juce::String deviceUID (std::uint32_t id);

/** True when some device is named exactly "QUORVEN Audio". */
bool cableInstalled();

/** True when some device is named exactly "QUORVEN Live Output". */
bool liveOutputExists();

/** Builds the live output (replacing this program's earlier one); see the namespace comment. */
SetupResult createLiveOutput();

/** The texts the desk and the live output use. */
inline constexpr const char* kCableName = "QUORVEN Audio";
inline constexpr const char* kLiveOutputName = "QUORVEN Live Output";

} // namespace tandel::live
