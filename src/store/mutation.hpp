// Kept for the callers that include it from here; the file is store/core/mutation.hpp.
#pragma once

#include "store/core/mutation.hpp"
