#pragma once

namespace hubtest
{

/** False under sanitizers, whose runtimes bring their own operator new. */
bool allocationCountingAvailable();

/** How many times operator new ran on the calling thread so far. */
long threadAllocations();

} // namespace hubtest
