#include "TalvoLnF.h"

TalvoLnF::TalvoLnF() = default;
TalvoLnF::~TalvoLnF() = default;
