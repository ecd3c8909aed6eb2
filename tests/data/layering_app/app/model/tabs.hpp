#pragma once
// Planted: a part that includes the model object.
#include "app/model/app_model.hpp"
