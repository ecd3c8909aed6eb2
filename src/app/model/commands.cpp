// The commands that change the active image's document: selection, z-order,
// flattening, locking, alignment, styles, and the image commands. Each
// change to a document is one undo step.

#include "app/model/app_actions.hpp"
#include "app/model/app_model.hpp"

#include "app/shell/stamp_store.hpp"
#include "core/export/open.hpp"
#include "core/basics/file.hpp"
#include "core/imageops/combine.hpp"
#include "core/imageops/geometry.hpp"
#include "core/imageops/pixel_edits.hpp"
#include "core/basics/log.hpp"
#include "core/basics/overload.hpp"
#include "core/model/edit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace qy::app::model {

namespace {
// An SVG stamp larger than this is not a stamp.
constexpr std::uint64_t k_max_stamp_svg_bytes = 32u << 20;
}  // namespace

std::string_view object_kind_label(const core::Object& o) {
    if (const auto* a = std::get_if<core::ArrowObj>(&o.kind))
        return a->start_head != core::ArrowHead::none || a->end_head != core::ArrowHead::none
                   ? "Arrow"
                   : "Line";
    if (const auto* i = std::get_if<core::ImageObj>(&o.kind))
        return i->role == core::ImageRole::Cursor ? "Cursor" : "Image";
    static constexpr std::string_view labels[] = {
        "Arrow", "Shape",       "Text", "Callout", "Stamp",   "Image",     "Pen",
        "Highlighter", "Step", "Blur", "Magnify", "Spotlight", "Simplify"};
    return labels[o.kind.index()];
}

bool AppModel::execute_document_command(Action& a) {
    EditorDoc* image = active_image();
    // Rotations, flips and canvas growth: the view fits the new size.
    auto with_doc = [&](auto operation, const char* label) {
        if (!image) return;
        image->commit_text_edit();
        core::edit(image->document, label, operation);
        image->fit_pending = true;
        image->pixel_selection.reset();
        image->crop.reset();
    };
    auto with_sel = [&](auto operation, const char* label) {
        if (!image || image->selected.empty()) return;
        const auto ids = image->selected;
        core::edit(image->document, label, [&](core::Document& d) { (d.*operation)(ids); });
    };
    return std::visit(
        Overload{
            [&](action::SelectAll&) {
                // The Library view keeps its own selection.
                if (show_library) return true;
                if (!image) return true;
                if (tool == core::Tool::selection || tool == core::Tool::magic_wand) {
                    image->pixel_selection = core::Selection::all(image->document.base.width(),
                                                                  image->document.base.height());
                    return true;
                }
                image->selected.clear();
                for (const auto& o : image->document.objects)
                    if (!o.locked) image->selected.push_back(o.id);
                return true;
            },
            [&](action::DeselectAll&) {
                if (image) {
                    image->selected.clear();
                    image->pixel_selection.reset();
                }
                return true;
            },
            [&](action::InvertSelection&) {
                if (!image) return true;
                auto sel = std::exchange(image->pixel_selection, std::nullopt);
                core::Selection s = sel ? std::move(*sel)
                                        : core::Selection::empty(image->document.base.width(),
                                                                 image->document.base.height());
                s.invert();
                if (s.bounds().w > 0 && s.bounds().h > 0) image->pixel_selection = std::move(s);
                return true;
            },
            [&](action::SelectAllOfKind& k) {
                if (!image) return true;
                image->selected.clear();
                for (const auto& o : image->document.objects)
                    if (object_kind_label(o) == k.kind) image->selected.push_back(o.id);
                return true;
            },
            [&](action::Duplicate&) {
                if (image) image->duplicate_selection();
                return true;
            },
            [&](action::Delete&) {
                if (image && !image->delete_selection() && image->pixel_selection)
                    pending.emplace_back(action::DeletePixels{});
                return true;
            },
            [&](action::BringToFront&) {
                with_sel(&core::Document::bring_to_front, "Bring to Front");
                return true;
            },
            [&](action::SendToBack&) {
                with_sel(&core::Document::send_to_back, "Send to Back");
                return true;
            },
            [&](action::BringForward&) {
                with_sel(&core::Document::bring_forward, "Bring Forward");
                return true;
            },
            [&](action::SendBackward&) {
                with_sel(&core::Document::send_backward, "Send Backward");
                return true;
            },
            [&](action::Flatten&) {
                if (!image) return true;
                std::optional<std::vector<std::uint64_t>> ids;
                if (!image->selected.empty()) ids = image->selected;
                core::edit(image->document, "Flatten",
                           [&](core::Document& d) { core::imageops::flatten_objects(d, ids); });
                image->selected.clear();
                return true;
            },
            [&](action::FlattenAll&) {
                if (!image) return true;
                core::edit(image->document, "Flatten All", [](core::Document& d) {
                    core::imageops::flatten_objects(d, std::nullopt);
                });
                image->selected.clear();
                return true;
            },
            [&](action::SetLocked& l) {
                if (!image) return true;
                for (const auto id : std::vector(image->selected))
                    image->document.modify_object(id, [&](core::Object& o) { o.locked = l.locked; });
                if (l.locked) image->selected.clear();
                return true;
            },
            [&](action::Align& al) {
                if (image) align(image->document, image->selected, al.mode);
                return true;
            },
            [&](action::AddToQuickStyles& q) {
                auto& list = settings.quick_styles[q.tool];
                list.push_back({fmt::format("Custom {}", list.size() + 1), std::move(q.prototype)});
                shell::keep_stamp_pictures(shell::stamps_dir(settings_path),
                                           list.back().proto);
                save_settings_now();
                toast("Added to Quick Styles");
                return true;
            },
            [&](action::AddToFavorites& f) {
                const auto n = settings.favorites.size() + 1;
                settings.favorites.push_back(
                    {f.tool, core::QuickStyle{fmt::format("Favorite {}", n), std::move(f.prototype)}});
                shell::keep_stamp_pictures(shell::stamps_dir(settings_path),
                                           settings.favorites.back().style.proto);
                save_settings_now();
                toast("Added to Favorites");
                return true;
            },
            [&](action::ImportStamp&) {
                if (!services.file_dialogs || services.file_dialogs->busy()) return true;
                m_file_request = ImportStampFile{};
                services.file_dialogs->open(
                    {"Import Stamp", "Images", {"png", "jpg", "jpeg", "svg", "gif", "webp"}, false});
                return true;
            },
            [&](action::CropToSelection&) {
                if (!image) return true;
                core::IRect r;
                if (image->pixel_selection) {
                    r = image->pixel_selection->bounds();
                } else if (auto b = image->selection_bounds(); b && !image->selected.empty()) {
                    r = core::IRect::from_rect(*b);
                } else {
                    return true;
                }
                // A sliver under one pixel would leave an empty picture.
                if (r.w < 1 || r.h < 1) return true;
                // Objects wholly off the picture leave nothing to keep.
                if (!core::edit(image->document, "Crop to Selection",
                                [&](core::Document& d) { return core::imageops::crop(d, r); }))
                    return true;
                image->pixel_selection.reset();
                image->crop.reset();
                image->fit_pending = true;
                return true;
            },
            [&](action::Trim&) {
                if (!image) return true;
                if (!core::edit(image->document, "Trim",
                                [](core::Document& d) { return core::imageops::auto_trim(d, 8); }))
                    return true;
                image->pixel_selection.reset();
                image->crop.reset();
                image->fit_pending = true;
                return true;
            },
            [&](action::Rotate90& r) {
                with_doc([&](core::Document& d) { core::imageops::rotate90(d, r.clockwise); },
                         "Rotate");
                return true;
            },
            [&](action::Rotate180&) {
                with_doc([](core::Document& d) { core::imageops::rotate180(d); }, "Rotate");
                return true;
            },
            [&](action::FlipHorizontal&) {
                with_doc([](core::Document& d) { core::imageops::flip(d, true); }, "Flip");
                return true;
            },
            [&](action::FlipVertical&) {
                with_doc([](core::Document& d) { core::imageops::flip(d, false); }, "Flip");
                return true;
            },
            [&](action::ExpandCanvas&) {
                const auto fill = settings.canvas_color;
                with_doc(
                    [&](core::Document& d) { core::imageops::expand_to_fit_objects(d, fill); },
                    "Expand Canvas");
                return true;
            },
            [&](action::FillSelection&) {
                if (!image || !image->pixel_selection) return true;
                const core::Selection sel = *image->pixel_selection;
                core::edit(image->document, "Fill Selection", [&](core::Document& d) {
                    core::imageops::fill_selection(d, sel, settings.tool_settings.fill_paint);
                });
                return true;
            },
            [&](action::DeletePixels&) {
                if (!image) return true;
                auto sel = std::exchange(image->pixel_selection, std::nullopt);
                if (!sel) return true;
                core::edit(image->document, "Delete Pixels", [&](core::Document& d) {
                    core::imageops::clear_selection(d, *sel, settings.tool_settings.hole_fill);
                });
                return true;
            },
            [&](action::BlurSelection&) {
                auto proto = settings.style_for(core::Tool::blur);
                if (!image) return true;
                auto sel = std::exchange(image->pixel_selection, std::nullopt);
                if (!sel || !proto) return true;
                const auto b = sel->bounds();
                proto->kind.set_rect({float(b.x), float(b.y), float(b.w), float(b.h)});
                proto->id = 0;
                core::edit(image->document, "Blur Selection", [&](core::Document& d) {
                    image->selected = {d.add_object(std::move(*proto))};
                });
                return true;
            },
            [&](auto&) { return false; },
        },
        a);
}

// Reads the chosen picture off the GUI thread; a file that does not read
// ends the import without a word.
void import_stamp_file(const std::string& path, const std::filesystem::path& stamps,
                       JobChannel::Sender tx) {
    std::thread([path, stamps, tx = std::move(tx)] {
        std::string ext = std::filesystem::path(path).extension().string();
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        job::StampImported imported;
        if (ext == ".svg") {
            auto text = core::file::read_text(path, k_max_stamp_svg_bytes);
            if (!text) {
                log::info("quillotype::app", "import stamp: {}", text.error().to_string());
                return;
            }
            imported.source = core::SvgStamp{std::move(*text)};
        } else {
            auto image = core::export_::open_image(path);
            if (!image) {
                log::info("quillotype::app", "import stamp: {}", image.error().to_string());
                return;
            }
            auto picture = core::ImageRef::make(std::move(*image));
            // Kept beside the settings so the style still has it after a restart.
            if (auto kept = shell::keep_stamp_picture(stamps, picture); !kept)
                log::error("quillotype::app", "could not keep the stamp picture: {}",
                           kept.error().to_string());
            imported.source = core::ImageStamp{std::move(picture)};
        }
        (void)tx.send(std::move(imported));
    }).detach();
}

void AppModel::stamp_imported(job::StampImported imported) {
    auto proto = settings.style_for(core::Tool::stamp);
    if (!proto) proto = core::tools::default_proto(core::Tool::stamp);
    if (!proto) return;
    if (auto* stamp = std::get_if<core::StampObj>(&proto->kind))
        stamp->source = std::move(imported.source);
    settings.set_style(core::Tool::stamp, std::move(*proto));
    tool = core::Tool::stamp;
    toast("Click on the canvas to place the stamp");
}

}  // namespace qy::app::model
