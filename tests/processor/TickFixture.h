#pragma once

// The tick fixture serves the window suites too: it lives in tests/support.
#include "support/TickFixture.h"
