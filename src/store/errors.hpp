// Kept for the callers that include it from here; the file is store/core/errors.hpp.
#pragma once

#include "store/core/errors.hpp"
