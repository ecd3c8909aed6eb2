// Allowed: the model includes basics and the JSON engine.
#include "core/basics/error.hpp"
#include "core/json/codec.hpp"
