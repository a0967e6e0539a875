// Kept for the callers that include it from here; the file is store/core/hook.hpp.
#pragma once

#include "store/core/hook.hpp"
