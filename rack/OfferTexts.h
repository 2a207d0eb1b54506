#pragma once

#include "rack/CalibrationGoal.h"

#include <juce_core/juce_core.h>

/** The persona's offer when a guest cannot do all of a move, and the user's remembered answer
    per job and guest ("answers.json" in the calibration folder: one JSON object, key → true
    when the user chose our own engine, false when the user kept the guest).

    Several processes share the file (a DAW and the standalone program): every change is a
    read-modify-write under an exclusive flock on the sibling "answers.json.lock" (a lock on
    the answers file itself would exclude nothing once a rename replaces it), written through a
    temporary sibling, so no process loses another's answer and a reader never sees half a
    file. Reads take no lock. Message thread. */
namespace tandel::cal
{

/** `jobName` + "|" + the 64-bit hash of `guestId` in lower-case hex (as in the map's file name). */
juce::String answerKey (const juce::String& jobName, const juce::String& guestId);

/** True with `yes` set when an answer for `key` is on file; false otherwise (`yes` untouched). */
bool recallAnswer (const juce::String& key, bool& yes);

/** Stores the answer for `key`, keeping every other; true when the file was written. An
    empty key, a lock not had within a few seconds or a failed write give false and leave the
    file as it was. */
bool rememberAnswer (const juce::String& key, bool yes);

/** Removes the answer for `key` when there is one. */
void forgetAnswer (const juce::String& key);

/** The offer for a dial result with shortfalls (empty without): what `guestName` (shown
    through shortName) cannot do, what it did manage, and one closing that depends on whether
    the user answered and chose our own `ownName`. */
juce::String offerText (const juce::String& guestName, const juce::String& ownName, const DialResult& result,
                        bool choseOwn, bool answered);

} // namespace tandel::cal
