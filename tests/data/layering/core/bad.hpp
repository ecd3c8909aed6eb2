// A planted violation for the layering check.
#include "core/basics/error.hpp"
#include "app/frame/frame.hpp"
