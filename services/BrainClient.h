#pragma once

#include "services/HttpClient.h"

#include "analysis/Features.h"
#include "rules/DataFiles.h"
#include "rules/DecisionRecords.h"
#include "rules/Rulebook.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tandel
{

/** A track's link to the optional decision server, which may make its mixing decisions in place
    of the local rules.

    Every decision tick hands the client what the track heard; the client sends it to the
    server's "/decide" endpoint, at most one request at a time and at most six per
    style-and-instrument key, and keeps the last good reply. The decision accessors answer from
    that reply while the client serves, else from the local rule functions. Without an address
    ("brain.json" or QUORVEN_BRAIN_URL) the client is disabled and sends nothing.

    A reply belongs to the key it was asked for: each fetch carries the key's generation, and
    a reply that arrives after the key, the address or the enabled state changed is dropped, as
    are the reply in use and any reply waiting (a track re-resolved from vocals to bass must
    not keep the vocal EQ while the server is away). Only a 2xx reply with "gain", "comp" and
    "eq" and no "error" is adopted; its numbers are held to what the engines take
    (rules::limitDecisionReply).

    Threads: everything runs on the message thread (tick, accessors, adoption of replies), and
    the client must be destroyed there. The request is sent and its reply parsed on the shared
    HTTP worker, which hands a whole immutable Blob back; a reply that arrives after the client
    died finds its liveness flag false and does nothing. Not copyable. */
class BrainClient
{
public:
    /** One parsed reply; immutable once handed back. Sections the reply leaves out hold their
        records' defaults. */
    struct Blob
    {
        bool valid = false;                    ///< set only when the whole reply was accepted
        std::vector<rules::EqBand> eq;
        rules::GainDecision gain;
        rules::CompDecision comp;
        rules::SatDecision sat;
        double panPosition = 0.0;
        int panLogic = 0;
        rules::SendDecision sends;
        rules::DeEssDecision deess;
        rules::TransientDecision transient;
        rules::PitchDecision pitch;
        rules::MasterBusDecision master;
        rules::VocalChain vocalChain;
    };

    /** Fetches allowed per style-and-instrument key. */
    static constexpr int kAttemptsPerKey = 6;
    /** Connection time-out and longest silence of one request. */
    static constexpr int kRequestTimeoutMs = 4000;

    BrainClient();
    ~BrainClient();
    BrainClient (const BrainClient&) = delete;
    BrainClient& operator= (const BrainClient&) = delete;

    //==============================================================================
    /** This installation's identifier from "install.json", made and written when missing. */
    static juce::String installId();

    /** The per-user data folder, created when missing. */
    static juce::File mdir();

    /** Reads the server address: "brain.json"'s "url", else QUORVEN_BRAIN_URL; trimmed and
        without trailing "/". The file is parsed only when its stamp (time, size, inode)
        changed since the last read. A changed address starts a new key cycle and drops the
        replies. */
    void reloadConfig();

    /** [message thread] Once per decision tick: adopts a waiting reply and starts a fetch when
        one is allowed. Never waits for the network. */
    void tick (const tandel::Features& f, const std::string& style, const std::string& instrument,
               const std::string& trackName, int instrumentIndex);

    //==============================================================================
    /** True when enabled and holding a valid reply for the current key. */
    bool serves() const;

    /** The reply's EQ when serving, else rules::eqRules. */
    std::vector<rules::EqBand> eqRules (const tandel::Features& f, const tandel::Rulebook& book) const;
    /** The reply's vocal chain when serving, else rules::vocalChain. */
    rules::VocalChain vocalChain (const tandel::Rulebook& book) const;
    /** The reply's sends when serving, else rules::sendRules. */
    rules::SendDecision sendRules (const tandel::Features& f, const tandel::Rulebook& book) const;

    /** The reply in use (null when none); the tick reads its gain, comp, sat, deess and transient. */
    std::shared_ptr<const Blob> currentReply() const { return current; }

    //==============================================================================
    /** The request body: one line of JSON (see the class note). Pure. */
    static std::string buildRequest (const tandel::Features& f, const std::string& style,
                                     const std::string& instrument, const std::string& trackName,
                                     int instrumentIndex, const std::string& installIdentifier);

    /** Parses a reply text into `blob`; `blob.valid` tells whether it was accepted. Any thread. */
    static void parseInto (const std::string& reply, Blob& blob);

    //==============================================================================
    juce::String baseUrl;            ///< without a trailing "/"; empty when no server is configured
    juce::String installIdentifier;
    std::string lastKey;             ///< style + "|" + instrument of the last tick
    bool enabled = false;

private:
    void kickFetch (const tandel::Features& f, const std::string& style, const std::string& instrument,
                    const std::string& trackName, int instrumentIndex);
    /** Drops the reply in use and any reply waiting, and orphans the fetch in flight. */
    void forgetReplies();

    // Message thread.
    /** "brain.json" as last read and the address it gave: the file is read again only when its
        stamp changes (a look every 8th tick costs one stat). */
    FileStamp configStamp;
    bool configLooked = false;
    juce::String fileUrl;
    int tickCounter = 0;
    int attemptsLeft = 0;
    std::uint64_t generation = 0;    ///< raised whenever the key, the address or enabled changes
    HttpClient::Id fetchId = 0;
    std::shared_ptr<const Blob> current;

    Liveness alive = makeLiveness();
    std::atomic<bool> fetchInFlight { false };
    juce::CriticalSection blobLock;  ///< over pending and its hand-over to current
    std::shared_ptr<const Blob> pending;
};

} // namespace tandel
