// A planted violation for the layering check.
#include "core/error.hpp"
#include "app/frame/frame.hpp"
