/*
 * Hands diag::line an int argument for a %s conversion.
 */
#include "diag/Diagnostics.h"

void writesAnIntAsAString() { tandel::diag::line ("tag", "%s", 42); }
