#include "ClapEngine.h"

namespace tandel
{

struct ClapEngine::Model {};

ClapEngine::ClapEngine() = default;
ClapEngine::~ClapEngine() = default;

} // namespace tandel
