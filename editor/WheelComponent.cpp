#include "WheelComponent.h"

WheelComponent::WheelComponent (int wheelKind, std::atomic<float>* wheelTarget, std::function<float()> wheelSource)
    : kind (wheelKind), target (wheelTarget), source (std::move (wheelSource))
{
}
