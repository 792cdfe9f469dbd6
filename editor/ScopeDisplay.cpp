#include "ScopeDisplay.h"

#include "../engine/SynthEngine.h"

ScopeDisplay::ScopeDisplay (SynthEngine* engine) : source (engine)
{
    setInterceptsMouseClicks (false, false);
}


