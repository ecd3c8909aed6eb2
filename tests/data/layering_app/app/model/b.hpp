#pragma once
// Planted: a circle with a.hpp.
#include "app/model/a.hpp"
