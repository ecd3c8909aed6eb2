// A planted violation of the order inside core: basics includes the model.
#include "core/model/document.hpp"
