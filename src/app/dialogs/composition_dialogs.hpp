#pragma once
// The bodies of the composition dialogs: Create Image from Template,
// Combine Images and Create Video from Images. Each draws its fields and,
// on its primary button, hands them to the model's composition part.

#include "app/dialogs/body.hpp"
#include "app/vocabulary/dialog.hpp"

namespace qy::app::dialogs {

void from_template(const Body& b, vocabulary::dialog::FromTemplate& d);
void combine_images(const Body& b, vocabulary::dialog::CombineImages& d);
void video_from_images(const Body& b, vocabulary::dialog::VideoFromImages& d);

}  // namespace qy::app::dialogs
