#pragma once

// The processor fixtures serve the window suites too: they live in tests/support.
#include "support/ProcessorFixture.h"
