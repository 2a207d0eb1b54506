/*
 * Registers a JACK client with numbered ports, plays prepared sample vectors on its outputs and
 * copies its inputs into buffers of fixed size. Feeds and buffers must be in place before
 * activation, as the process callback reads them without a lock. While it runs, the callback
 * reports to the test thread through atomic counters, and the kept-frame counter publishes the
 * recorded samples. Closing ends the callback before the vectors go away.
 */
#include "support/JackTestClient.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstring>

namespace qvtest
{

JackTestClient::JackTestClient (const std::string& name, int inputs, int outputs, bool physical, int recordFrames)
    : clientName (name)
{
    jack_status_t status {};
    // Both options turn a surprise into a failure: no server is launched when none runs, and a
    // taken name is refused, not altered, since outputName and inputName build port names from
    // clientName.
    client = jack_client_open (name.c_str(), (jack_options_t) (JackNoStartServer | JackUseExactName), &status);
    if (client == nullptr)
        return;
    const unsigned long extra = physical ? (unsigned long) (JackPortIsPhysical | JackPortIsTerminal) : 0ul;
    for (int i = 0; i < inputs; ++i)
    {
        ins.push_back (jack_port_register (client, ("playback_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput | extra, 0));
        records.emplace_back ((size_t) std::max (recordFrames, 0), 0.0f);
    }
    for (int i = 0; i < outputs; ++i)
    {
        outs.push_back (jack_port_register (client, ("capture_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput | extra, 0));
        feeds.emplace_back();
        loops.push_back (false);
    }
    jack_set_process_callback (client, &JackTestClient::process, this);
    jack_set_xrun_callback (client, [] (void* arg) { static_cast<JackTestClient*> (arg)->xrunCount.fetch_add (1); return 0; }, this);
}

JackTestClient::~JackTestClient()
{
    close();
}

void JackTestClient::close()
{
    // Nulling the client makes a second close, such as the destructor's after an explicit one, do
    // nothing.
    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
        client = nullptr;
    }
}

void JackTestClient::setFeed (int index, std::vector<float> samples, bool loop)
{
    if (index < 0 || (size_t) index >= feeds.size())
        return;   // no such output (or no client: the server refused it, and activate says so)
    feeds[(size_t) index] = std::move (samples);
    loops[(size_t) index] = loop;
}

bool JackTestClient::activate()
{
    return client != nullptr && jack_activate (client) == 0;
}

std::string JackTestClient::outputName (int index) const
{
    return clientName + ":capture_" + std::to_string (index + 1);
}

std::string JackTestClient::inputName (int index) const
{
    return clientName + ":playback_" + std::to_string (index + 1);
}

std::vector<float> JackTestClient::recording (int index) const
{
    const auto& r = records[(size_t) index];
    // recorded() pairs with the release store in process: the frames it counts have already been
    // copied.
    return std::vector<float> (r.begin(), r.begin() + std::min ((long) r.size(), recorded()));
}

int JackTestClient::process (unsigned frames, void* arg)
{
    auto& self = *static_cast<JackTestClient*> (arg);
    // lastFrames is 0 before the first cycle, so that cycle does not count as a change.
    if (self.lastFrames != 0 && frames != self.lastFrames)
        self.sizeChanges.fetch_add (1);
    self.lastFrames = frames;

    const long long now = (long long) jack_last_frame_time (self.client);
    const bool armed = self.feedArmed.load();
    if (armed && self.feedStart.load() < 0)
        self.feedStart = now;
    const long played = self.framesPlayed.load (std::memory_order_relaxed);
    for (size_t o = 0; o < self.outs.size(); ++o)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (self.outs[o], frames));
        const auto& feed = self.feeds[o];
        for (unsigned i = 0; i < frames; ++i)
        {
            // With a feed of 100 samples and cycles of 64, i = 36 in the second cycle gives at =
            // 100: a looped feed is back at sample 0, an unlooped one has turned silent.
            const long at = played + (long) i;
            float v = 0.0f;
            if (armed && ! feed.empty())
            {
                if (self.loops[o])
                    v = feed[(size_t) (at % (long) feed.size())];
                else if (at < (long) feed.size())
                    v = feed[(size_t) at];
            }
            out[i] = v;
        }
    }
    // A held feed does not advance, so arming it later still starts at sample 0.
    if (armed)
        self.framesPlayed.store (played + (long) frames, std::memory_order_relaxed);

    const long kept = self.framesKept.load (std::memory_order_relaxed);
    if (! self.records.empty() && ! self.records[0].empty())
    {
        // The last block is cut to fit: with cycles of 64, a buffer of 100 frames takes 64, then
        // 36, then 0.
        const long room = (long) self.records[0].size() - kept;
        const long take = std::min ((long) frames, std::max (room, 0l));
        if (kept == 0 && take > 0)
            self.recordStart = now;
        for (size_t i = 0; i < self.ins.size(); ++i)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (self.ins[i], frames));
            std::memcpy (self.records[i].data() + kept, in, sizeof (float) * (size_t) take);
        }
        self.framesKept.store (kept + take, std::memory_order_release);
    }
    return 0;
}

} // namespace qvtest
