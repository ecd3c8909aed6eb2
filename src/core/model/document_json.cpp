#include "core/model/document_json.hpp"

#include "core/model/capture_metadata_json.hpp"
#include "core/model/effect_json.hpp"
#include "core/json/json.hpp"
#include "core/model/object_json.hpp"

template <>
struct qy::json::Describe<qy::core::DocumentState> {
    using T = qy::core::DocumentState;
    // A missing next_id reads as 0, not as a new document's 1.
    static T initial() {
        T t;
        t.next_id = 0;
        return t;
    }
    static constexpr auto desc = record<T>(
        "Document", req("base", &T::base), req("objects", &T::objects), def("effects", &T::effects),
        def("canvas_color", &T::canvas_color), req("meta", &T::meta), def("next_id", &T::next_id));
};

namespace qy::core {

std::string document_to_json(const Document& doc) {
    // Written from the document itself: no copy of its objects.
    json::Writer w(json::Form::Pretty, 4096);
    json::Codec<DocumentState>::write(w, doc.state());
    return std::move(w).text();
}

Result<Document> document_from_json(std::string_view text) {
    return Document::from_state(QY_TRY(json::from_json<DocumentState>(text)));
}

}  // namespace qy::core
