// Reads arbitrary bytes as each of a set of records: a read either fails
// with a positioned message or gives a value whose pretty and compact texts
// read back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/core/json_fixtures.hpp"
#include "core/json/datetime.hpp"
#include "core/json/json.hpp"

namespace {

// Adds dates to the fixture types, along with one required field, one optional field and two that
// may be absent and take a default.
struct Dated {
    qy::json::DateTime created;
    std::optional<qy::json::DateTime> opened;
    std::vector<std::int64_t> counts;
    std::map<std::string, double> weights;
    bool operator==(const Dated&) const = default;
};

// Aborts in every build, unlike assert, so the fuzzer sees the failure.
void check(bool ok) {
    if (!ok) std::abort();
}

template <class T>
void round_trip(std::string_view text) {
    auto r = qy::json::from_json<T>(text);
    if (!r) {
        check(r.error().message().find(" at line ") != std::string::npos);
        return;
    }
    const std::string pretty = qy::json::to_json(*r);
    const std::string compact = qy::json::to_json(*r, qy::json::Form::Compact);
    auto a = qy::json::from_json<T>(pretty);
    auto b = qy::json::from_json<T>(compact);
    check(a.has_value() && b.has_value());
    check(*a == *r && *b == *r);
    // Comparing text as well catches what equality misses: 0.0 and -0.0 are equal as doubles but
    // can be written differently.
    check(qy::json::to_json(*a, qy::json::Form::Compact) == compact);
}

}  // namespace

// A specialisation has to stand in a namespace enclosing the template, so it is outside the
// unnamed one. It must also come before the first use of round_trip with Dated.
template <>
struct qy::json::Describe<Dated> {
    static constexpr auto desc = qy::json::record<Dated>(
        "Dated", qy::json::req("created", &Dated::created), qy::json::opt("opened", &Dated::opened),
        qy::json::def("counts", &Dated::counts), qy::json::def("weights", &Dated::weights));
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once, before the first input is read, so that results cannot depend on the machine's
    // time zone.
    static const bool zone = [] {
        setenv("TZ", "UTC0", 1);
        return true;
    }();
    (void)zone;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<jt::Object>(text);
    round_trip<jt::Settings>(text);
    round_trip<jt::HelperResponse>(text);
    round_trip<jt::Numbers>(text);
    round_trip<Dated>(text);
    return 0;
}
