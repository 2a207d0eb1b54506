#pragma once

#include <atomic>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace qvtest
{

/** A JACK client of the test's own, in the test process, on the server JACK_DEFAULT_SERVER
    names: a feed that plays known signals on its outputs, a recorder of its inputs, or both,
    standing in for an interface, speakers, a streaming cable or a monitor sink. Ports can be
    marked physical, as a sound card's are. Everything it plays is prepared before `activate`;
    what it records goes into buffers sized in advance (the process callback only copies).

    Outputs are named "capture_1".. (what an interface offers), inputs "playback_1".. (what
    speakers take). Recording starts at the first cycle after `activate` and stops when full;
    `recorded` counts the frames kept, the same for every input. Test thread, except the
    process callback (JACK's thread). Closed on destruction. */
class JackTestClient
{
public:
    /** Opens the client under exactly `name`; `ok()` says whether that worked. */
    JackTestClient (const std::string& name, int inputs, int outputs, bool physical, int recordFrames = 0);
    ~JackTestClient();

    JackTestClient (const JackTestClient&) = delete;
    JackTestClient& operator= (const JackTestClient&) = delete;

    bool ok() const noexcept { return client != nullptr; }

    /** What output `index` plays (looped when `loop`, else silence after its end). Before activate. */
    void setFeed (int index, std::vector<float> samples, bool loop = false);

    bool activate();

    /** Holds the feed back until `arm` (it plays silence meanwhile); call before activate. */
    void holdFeed() { feedArmed = false; }
    /** The feed starts from its first sample at the next cycle. */
    void arm() { feedArmed = true; }
    /** The server's frame time of the feed's first sample and of the first recorded frame
        (-1 until they happen): the two clients' streams lined up. */
    long long feedStartFrame() const noexcept { return feedStart.load(); }
    long long recordStartFrame() const noexcept { return recordStart.load(); }
    void close();

    /** Full port names ("<client>:capture_1"). */
    std::string outputName (int index) const;
    std::string inputName (int index) const;

    /** Frames recorded so far (all inputs alike). */
    long recorded() const noexcept { return framesKept.load(); }
    /** Input `index`'s recording, the first `recorded()` frames (read after they are kept). */
    std::vector<float> recording (int index) const;
    /** Frames played so far by the feed. */
    long played() const noexcept { return framesPlayed.load(); }
    /** Xruns the server reported to this client since it opened. */
    int xruns() const noexcept { return xrunCount.load(); }
    /** Cycles seen whose size differed from the one before (a server's block change). */
    int blockSizeChanges() const noexcept { return sizeChanges.load(); }

private:
    static int process (unsigned frames, void* arg);

    _jack_client* client = nullptr;
    std::string clientName;
    std::vector<_jack_port*> ins, outs;
    std::vector<std::vector<float>> feeds, records;
    std::vector<bool> loops;
    std::atomic<long> framesKept { 0 }, framesPlayed { 0 };
    std::atomic<int> sizeChanges { 0 }, xrunCount { 0 };
    std::atomic<bool> feedArmed { true };
    std::atomic<long long> feedStart { -1 }, recordStart { -1 };
    unsigned lastFrames = 0;
};

} // namespace qvtest
