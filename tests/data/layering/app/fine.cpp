// Allowed: a higher library includes a lower one.
#include "core/error.hpp"
