// Smart Redact's detectors over the 500 recognised lines of a dense 4K
// screenshot (sentences with e-mail addresses, cards, dates, keys and the
// like mixed in): scan_text and resolve_overlaps on every line, against RE2
// walking the same 23 patterns over the same lines with its ASCII classes
// (matches only, none of the checks) and the same overlap rule. The
// application runs this on the GUI thread.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/redact.hpp"
#include "ocr/redact_p.hpp"

#ifdef QY_HAVE_RE2
#include <re2/re2.h>

#include <memory>
#endif

namespace {

using namespace qy::ocr;

const std::vector<std::string>& ocr_lines() {
    static const std::vector<std::string> lines = [] {
        const char* words[] = {"the",     "invoice",  "was",     "sent",   "to",      "our",
                               "account", "team",     "on",      "Monday", "please",  "review",
                               "payment", "details",  "below",   "and",    "contact", "support",
                               "if",      "anything", "looks",   "wrong",  "Total:",  "$1,250.00",
                               "Order",   "#44812",   "shipped", "via",    "UPS",     "Ref"};
        const char* extras[] = {
            "mail jane.doe@example.com",
            "card 4111 1111 1111 1111",
            "due 31/12/2024",
            "since 2024-01-05",
            "API_KEY=AKIAIOSFODNN7EXAMPLE",
            "call +44 20 7946 0958",
            "see https://example.org/help).",
            "Dr. Jane Smith",
            "IBAN GB82 WEST 1234 5698 7654 32",
            "token Zx9Qw3Er7Ty1Ui5Op0As2Df4Gh6Jk8Lm",
            "at 123 Main Street",
            "from 10.0.0.1:8080",
        };
        std::uint32_t state = 12345;
        const auto next = [&] {
            state = state * 1103515245u + 12345u;
            return state >> 8;
        };
        std::vector<std::string> out;
        for (int i = 0; i < 500; ++i) {
            std::string line;
            const int n = 8 + static_cast<int>(next() % 10);
            for (int w = 0; w < n; ++w) {
                if (!line.empty()) line += ' ';
                line += words[next() % std::size(words)];
            }
            if (i % 3 == 0) line += std::string(" ") + extras[next() % std::size(extras)];
            out.push_back(line);
        }
        return out;
    }();
    return lines;
}

void redact_scan_ours(benchmark::State& state) {
    const auto& lines = ocr_lines();
    for (auto _ : state) {
        std::size_t kept = 0;
        for (const std::string& line : lines) kept += resolve_overlaps(scan_text(line)).size();
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(redact_scan_ours)->Name("redact_scan/ours")->Unit(benchmark::kMillisecond);

#ifdef QY_HAVE_RE2
using redact_detail::PatternId;

struct PeerPattern {
    std::unique_ptr<RE2> re;
    int group = 0;
    SensitiveKind kind = SensitiveKind::Email;
};

const std::vector<PeerPattern>& peer_patterns() {
    static const std::vector<PeerPattern> patterns = [] {
        std::vector<PeerPattern> out;
        for (std::size_t i = 0; i < redact_detail::k_pattern_count; ++i) {
            const auto id = static_cast<PatternId>(i);
            auto re = std::make_unique<RE2>(redact_detail::pattern_text(id), RE2::Quiet);
            if (!re->ok()) std::abort();
            out.push_back({std::move(re), redact_detail::reported_group(id),
                           redact_detail::pattern_kind(id)});
        }
        return out;
    }();
    return patterns;
}

void redact_scan_re2(benchmark::State& state) {
    const auto& lines = ocr_lines();
    const auto& patterns = peer_patterns();
    re2::StringPiece groups[2];
    for (auto _ : state) {
        std::size_t kept = 0;
        for (const std::string& line : lines) {
            std::vector<RawMatch> raw;
            for (const PeerPattern& p : patterns) {
                std::size_t at = 0;
                while (at <= line.size() &&
                       p.re->Match(line, at, line.size(), RE2::UNANCHORED, groups, p.group + 1)) {
                    const re2::StringPiece whole = groups[0];
                    const auto start =
                        static_cast<std::size_t>(groups[p.group].data() - line.data());
                    const std::size_t end = start + groups[p.group].size();
                    if (end > start) raw.push_back({start, end, p.kind});
                    const auto match_end =
                        static_cast<std::size_t>(whole.data() - line.data()) + whole.size();
                    at = match_end > at ? match_end : at + 1;
                }
            }
            kept += resolve_overlaps(std::move(raw)).size();
        }
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(redact_scan_re2)->Name("redact_scan/peer:re2")->Unit(benchmark::kMillisecond);
#endif

}  // namespace
