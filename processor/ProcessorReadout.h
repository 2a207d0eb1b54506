#pragma once

#include <juce_core/juce_core.h>

namespace tandel
{

/** What a processor heard and decided, and the persona's sentences about it: the one record a
    screen reads of a processor (`TandelAudioProcessor::getReadout`, built fresh on every call).

    A plain value: copyable, movable, owning only its texts. Texts start empty, flags false and
    numbers 0 unless a default is written beside them. Levels and gains are dB, times ms. */
struct ProcessorReadout
{
    juce::String mixArrivalNote;        ///< the master's note on the level the mix arrived at
    juce::String masterTalk;
    juce::String eqText;                ///< the EQ in force, in words
    float compAttackMs = 0.0f, compReleaseMs = 0.0f;
    float deEssRangeDb = 0.0f;
    juce::String reverbType, reverb2Type;
    bool reverb2On = false;
    float reverb2LevelDb = -120.0f;
    float echoLevelDb = -120.0f;
    float echoTimeMs = 0.0f;
    float dryCutDb = 0.0f;
    bool glueRoomOn = false;
    float glueRoomWetDb = -120.0f;
    bool listening = false;             ///< the song map has not settled
    bool isClick = false;
    float slowLevelDb = -120.0f, peakMaxDb = -120.0f;
    float fileGainDb = 0.0f, faderDb = 0.0f, faderTargetDb = 0.0f;
    int eqBandCount = 0;
    float compRatio = 1.0f, compTargetDb = 0.0f, compMixPct = 100.0f;
    bool compOn = false;
    bool satTape = false, satTube = false, satConsole = false;
    juce::String consoleModel;          ///< "Neve", "SSL" or ""
    bool deEssOn = false;
    float deEssFreqHz = 0.0f;
    bool transientOn = false;
    float transientAmount = 0.0f;
    float pan = 0.0f;                   ///< -1..1
    int liveTracks = 0;                 ///< hub records sounding (above -119 dB)
    bool isMaster = false;
    float seatTrimDb = 0.0f;
    bool notched = false;
    bool bassLike = false;
    float tempoBpm = 0.0f, hostBpm = 0.0f;
    bool tempoOff = false;
    int tempoSource = 0;
    juce::String keyText;
    float topShare = 0.0f, bottomShare = 0.0f;
    bool reverbOn = false;
    float reverbLevelDb = 0.0f;
    bool echoOn = false;
    bool pitchActive = false;
    bool speechFeed = false, speechReady = false;
    float wordsPerSec = 0.0f;
    juce::String speechText;
    bool taggerFeed = false, taggerReady = false;
    float taggerConfidence = 0.0f;
    juce::String taggerInstrument, taggerGenre;
    juce::String alsoRunning;           ///< the extra stages at work, joined with " · "
    juce::String instrumentText;
    juce::String crestLabel;            ///< "squashed", "normal" or "dynamic"
    juce::String styleName;
    juce::String instrumentSource;
    bool alreadyClipped = false;
    bool engaged = false;
    bool bookLoaded = false;
    float mapCovSec = 0.0f;
    float mapLoudDb = -120.0f, mapFloorDb = -120.0f;
    float mapActivePct = 0.0f, mapDynDb = 0.0f;
    float mapBright = 0.0f, mapBrightPk = 0.0f;
    bool mapped = false;                ///< 8 s or more mapped
    bool mapSettled = false;
    float secondsHeard = 0.0f;
    int heardSpanSec = 0;
    int songTracksFinished = 0, songTracks = 0;
    juce::String mapDescription;
    float targetDb = -999.0f;           ///< the loudness target that applies; -999 none
    /** The strip's loudness ear has given 8 readings (ticks) since it last started afresh. */
    bool loudnessSettled = false;
    /** What the compressor takes, as its work meter measures it (dB, positive = reduction);
        0 before its first measured block. */
    float compGrDb = 0.0f;
    float targetDistanceDb = 0.0f;
    float dcOffsetDb = -120.0f;
    bool phaseTrouble = false;
    juce::String roleLabel, roleHeadline, rolePlacement, roleSound;
    juce::String voiceNote;
    juce::String buzzText;
    juce::String busFamily;
    juce::String finishNote;
    juce::String quietText;
    juce::String selfCheck;
    juce::String roleNote;
    juce::String summary;
    int roleSource = 0;
    bool userRoleSet = false;
    juce::String genreLabel;
    juce::String tonalText;
    float tonalLowDb = 0.0f, tonalMidDb = 0.0f, tonalTopDb = 0.0f;
    juce::String matchText;
    juce::String jobsSet, jobsUnreached;
    juce::String chairReport;
    juce::String clashText;
    int clashCount = 0;
    float dynEqCutDb = 0.0f;
    float mapCorr = 0.0f;
    bool gentleGateArmed = false, polarityArmed = false, polarityFlipped = false;
    bool tempoChanged = false;
    float tempoDetected = 0.0f;
    float lockedTempo = 0.0f;
};

} // namespace tandel
