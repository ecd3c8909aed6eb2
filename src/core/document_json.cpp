/*
 * Turns a Document into pretty-printed JSON and back. Writing streams the document's own fields
 * through the Codec of each type; reading goes through a plain DocumentRecord, which the Describe
 * specialization maps to keys, and Document::from_parts then builds the document. The two
 * directions share no key table, so a field added or renamed in one must be changed in the other.
 */
#include "core/document_json.hpp"

#include "core/capture_metadata_json.hpp"
#include "core/effect/json.hpp"
#include "core/json/json.hpp"
#include "core/object/json.hpp"

namespace qy::core {

namespace {

// The stored fields, as the reader fills them.
struct DocumentRecord {
    ImageRef base;
    std::vector<Object> objects;
    std::vector<Effect> effects;
    Color canvas_color{0, 0, 0, 0};
    CaptureMetadata meta;
    std::uint64_t next_id = 0;
};

}  // namespace
}  // namespace qy::core

// Has to stand outside qy::core, because a template of qy::json can only be specialized from an
// enclosing namespace, and ahead of the from_json call that uses it.
template <>
struct qy::json::Describe<qy::core::DocumentRecord> {
    using T = qy::core::DocumentRecord;
    static constexpr auto desc = record<T>(
        "Document", req("base", &T::base), req("objects", &T::objects), def("effects", &T::effects),
        def("canvas_color", &T::canvas_color), req("meta", &T::meta), def("next_id", &T::next_id));
};

namespace qy::core {

std::string document_to_json(const Document& doc) {
    // Written field by field from the document itself: no copy of its objects.
    json::Writer w(json::Form::pretty, 4096);
    w.begin_object();
    w.key("base");
    json::Codec<ImageRef>::write(w, doc.base);
    w.key("objects");
    json::Codec<std::vector<Object>>::write(w, doc.objects);
    w.key("effects");
    json::Codec<std::vector<Effect>>::write(w, doc.effects);
    w.key("canvas_color");
    json::Codec<Color>::write(w, doc.canvas_color);
    w.key("meta");
    json::Codec<CaptureMetadata>::write(w, doc.meta);
    w.key("next_id");
    w.u64(doc.next_id);
    w.end_object();
    return std::move(w).text();
}

Result<Document> document_from_json(std::string_view text) {
    DocumentRecord r = QY_TRY(json::from_json<DocumentRecord>(text));
    return Document::from_parts(std::move(r.base), std::move(r.objects), std::move(r.effects),
                                r.canvas_color, std::move(r.meta), r.next_id);
}

}  // namespace qy::core
