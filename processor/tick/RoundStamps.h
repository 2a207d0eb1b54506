#pragma once

#include "rules/DataFiles.h"

namespace tandel::tick
{

/** FileStamp::of, as a tick looks at the files other processes may replace (the engineer's
    book, "session.json", "my_plugins.json", "premix.json", the reference to match).

    Inside one round of the tick driver (the processors it ticks in one wake-up, one after the
    other on the same thread) each file is looked at once and its stamp shared by the round's
    later ticks: 64 silent processors ticking together each asked the file system about the same
    four files, over 400 stat calls a second in an idle host, and a file replaced during the
    round is taken by every processor at its next tick anyway, as it would be had it been
    replaced a moment later. Outside a round (a processor ticked from outside: the studio's
    quick listen, a test's tickNow) this is FileStamp::of itself. The thread that runs the round. */
FileStamp stampForTick (const juce::File& file);

} // namespace tandel::tick
