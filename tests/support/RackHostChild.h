#pragma once

#include "Subprocess.h"

#include "rack/RackEngine.h"
#include "rack/RackFarmHost.h"

#include <string>

/** Children that host guests out of process: the switch is read once per process, so the tests
    that need it run their body in a fresh process with it set. Test sources that use these are
    compiled with QUORVEN_RACKHOST_PATH (the rack host built with the tests) and
    QUORVEN_TEST_LV2_PATH. */
namespace qvtest
{

/** In such a child: points the rack at the rack host built with the tests and says whether the
    out-of-process switch reached this process. */
inline bool rackHostOutOfProcess()
{
   #ifdef QUORVEN_RACKHOST_PATH
    tandel::RackFarmHost::setHelperPath (QUORVEN_RACKHOST_PATH);
   #endif
    return RackEngine::outOfProcessDefault();
}

#ifdef QUORVEN_RACKHOST_PATH
/** Runs the registered child `name` with guests hosted out of process and the tests' LV2 path;
    returns its exit code as runChild does. */
inline int runOutOfProcessChild (const std::string& name)
{
    return runChild (name, { { "QUORVEN_RACK_OUTOFPROCESS", "1" }, { "QUORVEN_RACK_LV2_PATH", QUORVEN_TEST_LV2_PATH } });
}
#endif

} // namespace qvtest
