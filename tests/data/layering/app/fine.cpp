// Allowed: a higher library includes a lower one.
#include "core/basics/error.hpp"
