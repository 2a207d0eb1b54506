#pragma once

/** A yield point for code that runs inside a sliced calibration job (tandel::cal::SlicedRun)
    without knowing it: a measure's long analysis between two renders. Kept apart from
    SlicedRun.h so the measurement code needs nothing of the runner. */
namespace tandel::cal
{

/** On the thread of a job a SlicedRun runs: that run's `checkpoint` (yields to the caller when
    the slice's time is up; throws SlicedRun::Cancelled once the job is cancelled, so the caller
    must hold its resources by RAII). On any other thread: nothing. */
void checkpointHere();

} // namespace tandel::cal
