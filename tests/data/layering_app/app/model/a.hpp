#pragma once
// Planted: a circle with b.hpp.
#include "app/model/b.hpp"
