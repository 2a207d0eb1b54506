#pragma once

/** The misbehaving LV2 guests built beside the tests (tests/rack/guests), for every suite that
    hosts them: the rack's and the processor's. Their bundle folder and the rack host program
    reach a suite through its own compile definitions (QUORVEN_TEST_LV2_PATH,
    QUORVEN_RACKHOST_PATH). */
namespace qvtest::guests
{

/** Exact pass-through times its "Gain" control (0..2, default 1). */
constexpr const char* kPassUri = "urn:quorven:test:pass";
constexpr const char* kCrashFirstUri = "urn:quorven:test:crash1";
constexpr const char* kCrashAfter100Uri = "urn:quorven:test:crash100";
constexpr const char* kCrashInitUri = "urn:quorven:test:crashinit";
constexpr const char* kHangInitUri = "urn:quorven:test:hanginit";
constexpr const char* kHangUri = "urn:quorven:test:hang";                  ///< hangs in run() after 20 blocks
constexpr const char* kHangOnSetUri = "urn:quorven:test:hangset";
constexpr const char* kSlowUri = "urn:quorven:test:slow";   ///< 3.8 ms per block
constexpr const char* kCrashOnItsThreadUri = "urn:quorven:test:crashthread";   ///< crashes on a thread of its own 50 ms after instantiate, once no host thread is in a guest
constexpr const char* kMonoGainUri = "urn:quorven:test:monogain";         ///< 1 in / 1 out, exact times "Gain" (0..2, default 1)
constexpr const char* kForkInRunUri = "urn:quorven:test:forkrun";         ///< pass-through times "Gain"; forks in its 50th block
constexpr const char* kForkInInstantiateUri = "urn:quorven:test:forkinit"; ///< forks a helper that sleeps for ever
constexpr const char* kCloseDescriptorsUri = "urn:quorven:test:closefds"; ///< closes every descriptor above 2 in instantiate
constexpr const char* kStopsItselfUri = "urn:quorven:test:selfstop";      ///< SIGSTOPs its process 300 ms after instantiate
constexpr const char* kIgnoresSignalsAndHangsUri = "urn:quorven:test:ignorehang"; ///< ignores HUP/TERM/INT/ALRM, hangs in instantiate
constexpr const char* kHangInCleanupUri = "urn:quorven:test:hangcleanup"; ///< never returns from cleanup()
constexpr const char* kSlowInstantiateUri = "urn:quorven:test:slowinit";  ///< instantiate takes 6 s
/** Delays both channels by its "Delay" control (whole samples, 0..16384) and reports exactly
    that as its latency. */
constexpr const char* kDelayUri = "urn:quorven:test:delay";
/** Passes through until its "Poison" control goes above 0.5, then writes NaN into the left
    channel and +Inf and -Inf by turns into the right. */
constexpr const char* kNanUri = "urn:quorven:test:nan";

} // namespace qvtest::guests
