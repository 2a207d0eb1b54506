/*
 * Lists JACK clients as output devices and builds one that feeds the speakers and the cable
 * together. Each listing call opens a throwaway Probe and reads the port graph through it; ids are
 * positions in that reading, so they hold only while the clients and their order stay the same.
 * createLiveOutput checks cable and speakers before it touches the process's one LiveClient, then
 * reopens it, connects it and waits until it is listed. From activation to close,
 * LiveClient::process runs on JACK's thread and uses the ports that `open` registered.
 */
#include "pages/LiveOutput.h"

#include <jack/jack.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tandel::live
{

namespace
{

/** A short-lived client for reading the graph, never starting a server. */
struct Probe
{
    // Null when no server answered; portNames turns that into an empty list, so the callers need
    // no check of their own.
    jack_client_t* client = nullptr;

    // At most three tries with a 20 ms pause after each failure, so a busy server costs about 60
    // ms besides the opens themselves.
    Probe()
    {
        // The library's own complaints (no server, mostly) are not the user's business.
        static const bool quiet = [] {
            // The handlers belong to the library, not to a client, so setting them once before the
            // first open also silences LiveClient's later calls.
            jack_set_error_function ([] (const char*) {});
            jack_set_info_function ([] (const char*) {});
            return true;
        }();
        (void) quiet;
        // A server that is there but busy (a client being set up, a loaded machine) can turn a
        // client away once; with no server at all the answer is immediate and final.
        for (int attempt = 0; attempt < 3 && client == nullptr; ++attempt)
        {
            jack_status_t status {};
            // Without JackUseExactName the server may give a second probe another name instead of
            // refusing it. A probe registers no ports, so it never shows up in clientNames.
            client = jack_client_open ("QUORVEN-probe", JackNoStartServer, &status);
            if (client == nullptr && (status & JackServerFailed) != 0)
                break;
            if (client == nullptr)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
    ~Probe()
    {
        if (client != nullptr)
            jack_client_close (client);
    }
    // A copy would close the same client twice.
    Probe (const Probe&) = delete;
    Probe& operator= (const Probe&) = delete;
};

/** The ports matching `flags`, as names, in the server's order. */
juce::StringArray portNames (jack_client_t* client, unsigned long flags)
{
    juce::StringArray names;
    if (client == nullptr)
        return names;
    // JACK returns null when nothing matches, otherwise a null-terminated array the caller must
    // release with jack_free; the names are copied out before that.
    if (const char** ports = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (int i = 0; ports[i] != nullptr; ++i)
            names.add (juce::String::fromUTF8 (ports[i]));
        jack_free (ports);
    }
    return names;
}

// JACK names a port "client:port", so "system:playback_1" gives "system".
juce::String clientOf (const juce::String& port)
{
    return port.upToFirstOccurrenceOf (":", false, false);
}

/** Every client owning an audio port, in the order of its first port. */
juce::StringArray clientNames (jack_client_t* client)
{
    // Flags of 0 match inputs and outputs alike, and a client with several ports is kept once, at
    // its first. This order is what the device ids count.
    juce::StringArray clients;
    for (const auto& port : portNames (client, 0))
        clients.addIfNotAlreadyThere (clientOf (port));
    return clients;
}

/** The live output of this process: two inputs copied to two outputs on JACK's thread. */
class LiveClient
{
public:
    ~LiveClient() { close(); }

    /** Opens the client under exactly its name; the JACK status when that fails, else 0. */
    int open()
    {
        // An earlier client of this process would still hold the exact name, and the open below
        // would be refused.
        close();
        jack_status_t status {};
        // The name must be exact because liveOutputExists and the wait in createLiveOutput look
        // for it literally; a renamed client would never be found.
        client = jack_client_open (kLiveOutputName, (jack_options_t) (JackNoStartServer | JackUseExactName), &status);
        // A failure must not come back as 0, which means success, so an empty status becomes -1.
        // The other negatives tell failed ports (-2) from failed activation (-3).
        if (client == nullptr)
            return (int) status != 0 ? (int) status : -1;
        for (int c = 0; c < 2; ++c)
        {
            ins[c] = jack_port_register (client, ("in_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            outs[c] = jack_port_register (client, ("out_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (ins[c] == nullptr || outs[c] == nullptr)
            {
                // Closing the client also removes the ports registered so far.
                close();
                return -2;
            }
        }
        // JACK takes the callback only before activation, and `process` uses all four ports
        // unchecked, so they have to be registered by now.
        jack_set_process_callback (client, &LiveClient::process, this);
        if (jack_activate (client) != 0)
        {
            close();
            return -3;
        }
        return 0;
    }

    void close()
    {
        if (client != nullptr)
        {
            // Deactivating first stops the callback before the client goes away; the null
            // afterwards makes a second close do nothing.
            jack_deactivate (client);
            jack_client_close (client);
            client = nullptr;
        }
    }

    bool isOpen() const { return client != nullptr; }

    /** Connects output c to `destinations` (each output to the port of its own index, the
        last port taking the rest). */
    void connectTo (const juce::StringArray& destinations)
    {
        if (client == nullptr || destinations.isEmpty())
            return;
        for (int c = 0; c < 2; ++c)
        {
            // With two ports, out_1 goes to the first and out_2 to the second; with a single mono
            // port both go to it, since min (1, 0) is 0. Ports beyond the second stay unconnected.
            const auto& to = destinations[std::min (c, destinations.size() - 1)];
            jack_connect (client, jack_port_name (outs[c]), to.toRawUTF8());
        }
    }

private:
    static int process (jack_nframes_t frames, void* arg)
    {
        // Runs in JACK's realtime cycle, so nothing here may block, lock or allocate. The buffers
        // are fetched anew each time because JACK may move them between cycles.
        auto& self = *static_cast<LiveClient*> (arg);
        for (int c = 0; c < 2; ++c)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (self.ins[c], frames));
            auto* out = static_cast<float*> (jack_port_get_buffer (self.outs[c], frames));
            if (in != nullptr && out != nullptr)
                std::memcpy (out, in, sizeof (float) * frames);
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* ins[2] {};
    jack_port_t* outs[2] {};
};

LiveClient& liveClient()
{
    // Built on first use and destroyed at program exit, which closes the client.
    static LiveClient one;
    return one;
}

juce::StringArray inputPortsOf (jack_client_t* client, const juce::String& owner, bool physicalOnly)
{
    juce::StringArray ports;
    // The physical flag marks real hardware. The cable is looked up without it, as a software sink
    // need not carry the flag.
    for (const auto& port : portNames (client, JackPortIsInput | (physicalOnly ? JackPortIsPhysical : 0)))
        if (clientOf (port) == owner)
            ports.add (port);
    return ports;
}

SetupResult failure (const juce::String& text)
{
    SetupResult r;
    r.message = text;
    return r;
}

} // namespace

std::vector<std::uint32_t> allDevices()
{
    Probe probe;
    std::vector<std::uint32_t> ids;
    const auto clients = clientNames (probe.client);
    // Counting from 1 leaves 0 free to mean no device.
    for (int i = 0; i < clients.size(); ++i)
        ids.push_back ((std::uint32_t) i + 1);
    return ids;
}

juce::String deviceName (std::uint32_t id)
{
    Probe probe;
    const auto clients = clientNames (probe.client);
    return id >= 1 && (int) id <= clients.size() ? clients[(int) id - 1] : juce::String();
}

juce::String deviceUID (std::uint32_t id)
{
    return deviceName (id);
}

bool cableInstalled()
{
    Probe probe;
    return clientNames (probe.client).contains (kCableName);
}

bool liveOutputExists()
{
    Probe probe;
    // The whole graph is searched, so a client of this name made by another program counts too.
    return clientNames (probe.client).contains (kLiveOutputName);
}

SetupResult createLiveOutput()
{
    Probe probe;
    if (probe.client == nullptr || ! clientNames (probe.client).contains (kCableName))
        return failure ("QUORVEN Audio is not installed yet, so there is nothing to send the stream to. Install it first, then press this again.");

    juce::String speakers;
    // A playback port takes audio in, hence JackPortIsInput. Skipping names that begin with
    // "QUORVEN" keeps the live output from being wired back into its own inputs.
    for (const auto& port : portNames (probe.client, JackPortIsInput | JackPortIsPhysical))
    {
        const auto owner = clientOf (port);
        if (owner != kCableName && ! owner.startsWith ("QUORVEN"))
        {
            speakers = owner;
            break;
        }
    }
    if (speakers.isEmpty())
        return failure ("I could not find your speakers or headphones, so I did not build anything. Plug in your audio device and press this again.");

    const auto speakerPorts = inputPortsOf (probe.client, speakers, true);
    const auto cablePorts = inputPortsOf (probe.client, kCableName, false);
    if (speakerPorts.isEmpty() || cablePorts.isEmpty())
        return failure ("The sound system did not give me a name for one of the devices, so I stopped rather than build something half-made.");

    auto& live = liveClient();
    live.close();
    if (const int status = live.open(); status != 0)
        return failure ("The sound system refused to build the live output (error " + juce::String (status) + "). Nothing was changed.");
    // JACK connects only ports of active clients, so this follows a successful `open`. Connections
    // add up: each output now feeds a speaker port and a cable port.
    live.connectTo (speakerPorts);
    live.connectTo (cablePorts);

    // Listed at once under JACK; the wait stays bounded like the listing it stands for.
    int position = 0;
    // Up to 41 looks with 40 pauses of 50 ms between them, about 2 s in all. Adding 1 turns
    // indexOf's -1 into 0, so 0 means not listed yet and any other value is already the device id.
    for (int attempt = 0; attempt <= 40 && position == 0; ++attempt)
    {
        position = clientNames (probe.client).indexOf (kLiveOutputName) + 1;
        if (position == 0 && attempt < 40)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    if (position == 0)
    {
        live.close();
        return failure ("The sound system accepted the live output but never listed it. Nothing was changed.");
    }

    SetupResult r;
    r.ok = true;
    r.deviceId = (std::uint32_t) position;
    r.message = juce::String ("Ready. In your DAW choose \"QUORVEN Live Output\" as the output - you will still hear everything through ")
              + speakers + ". In your streaming app choose \"QUORVEN Audio\" as the microphone.";
    return r;
}

} // namespace tandel::live
