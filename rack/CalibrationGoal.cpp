/*
 * Reduces a dial's asked and met flags to one verdict.
 */
#include "rack/CalibrationGoal.h"

namespace tandel::cal
{

bool DialResult::everythingOk() const
{
    // A default-constructed result asks nothing, so the loop alone would pass it.
    if (! dialled)
        return false;
    // An aspect left out here can never fail the verdict.
    const std::pair<bool, bool> groups[] = {
        { grAsked, grMet }, { toneAsked, toneMet }, { gainAsked, gainMet }, { deessAsked, deessMet },
        { harmAsked, harmMet }, { tailAsked, tailMet }, { wetAsked, wetMet }, { echoAsked, echoMet },
        { pitchAsked, pitchMet }
    };
    for (const auto& [asked, met] : groups)
        if (asked && ! met)
            return false;
    return true;
}

} // namespace tandel::cal
