#include "app/TandelApplication.h"

// The framework's entry: main hands it the factory that makes the application object.
START_JUCE_APPLICATION (tandel::TandelApplication)
