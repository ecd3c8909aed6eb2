#include "ocr/redact.hpp"

#include "support/log_capture.hpp"
#include "ocr/redact_p.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qy::ocr {
namespace {

using redact_detail::PatternId;

// The text of every match of one category, in scan order.
std::vector<std::string> found(std::string_view text, SensitiveKind kind) {
    std::vector<std::string> out;
    for (const RawMatch& m : scan_text(text))
        if (m.kind == kind) out.emplace_back(text.substr(m.start, m.end - m.start));
    return out;
}

struct DetectorCase {
    const char* text;
    std::vector<std::string> expected;
};

// All detectors over the line, without skipping those that the line's
// digit and word counts rule out.
std::vector<RawMatch> scan_every_detector(std::string_view text) {
    redact_detail::set_quick_rejects(false);
    std::vector<RawMatch> all = scan_text(text);
    redact_detail::set_quick_rejects(true);
    return all;
}

// Each case's matches of the category; and skipping detectors changes
// nothing on any case line.
void check_detector(SensitiveKind kind, const std::vector<DetectorCase>& cases) {
    for (const DetectorCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(found(c.text, kind), c.expected);
        EXPECT_EQ(scan_text(c.text), scan_every_detector(c.text));
    }
}

using Found = std::vector<std::string>;

TEST(RedactScan, EmptyTextHasNoMatches) { EXPECT_TRUE(scan_text("").empty()); }

TEST(RedactScan, Emails) {
    const std::vector<DetectorCase> cases = {
        {"mail john.doe+tag@mail.example.com today", {"john.doe+tag@mail.example.com"}},
        {"JOHN@EXAMPLE.ORG", {"JOHN@EXAMPLE.ORG"}},
        {"a@b.c", {}},
        {"root@localhost", {}},
        {"@example.com", {}},
    };
    check_detector(SensitiveKind::Email, cases);
}

TEST(RedactScan, UrlsAreTrimmedAtTheirEnd) {
    const std::vector<DetectorCase> cases = {
        // ")." both go without an opening parenthesis...
        {"(see https://example.com/a).", {"https://example.com/a", "example.com/a"}},
        // ...and only "." with one.
        {"https://en.wikipedia.org/wiki/Foo_(bar).",
         {"https://en.wikipedia.org/wiki/Foo_(bar)", "en.wikipedia.org/wiki/Foo_(bar)"}},
        {"go to www.example.org, then", {"www.example.org", "www.example.org"}},
        {"ftp://files.example.net/x?;!]}", {"ftp://files.example.net/x", "files.example.net/x"}},
        {"http://x.y\"", {"http://x.y"}},
        // Accepted spans are at least 7 bytes: bare domains of 6 or fewer give nothing.
        {"a.io", {}},
        {"ab.com", {}},
        {"abc.com", {"abc.com"}},
        {"ab.com.", {}},
        {"http:/", {}},
        {"example.comx", {}},
    };
    check_detector(SensitiveKind::Url, cases);
}

TEST(RedactScan, Phones) {
    const std::vector<DetectorCase> cases = {
        {"call 555-123-4567", {"555-123-4567"}},
        {"(555) 123-4567", {"(555) 123-4567"}},
        {"1-555-123-4567", {"1-555-123-4567"}},
        // PHONE_US (11 digits led by 1) and PHONE_INTL both.
        {"+1 (555) 123-4567", {"+1 (555) 123-4567", "+1 (555) 123-4567"}},
        {"+44 20 7946 0958", {"+44 20 7946 0958"}},
        {"0044 20 7946 0958", {"0044 20 7946 0958"}},
        {"+49 30 1234", {"+49 30 1234"}},  // 8 digits
        {"+49 301", {}},                   // 5 digits
        {"+12 3456 7890 1234 5678", {}},   // 18 digits
        // PHONE_INTL loses a trailing digit it cannot count, whole.
        {"+49 30 1234567\u0668", {"+49 30 1234567"}},
        {"020 7946 0958", {"020 7946 0958"}},  // 11 digits
        {"030 123 456", {"030 123 456"}},      // 9 digits
        {"030 12 345", {}},                    // 8 digits
        {"0123 45678 90123 4567", {}},         // 18 digits
        // \d takes the Arabic-Indic digits, the count does not.
        {"555-123-\u0664\u0665\u0666\u0667", {}},
    };
    check_detector(SensitiveKind::Phone, cases);
}

TEST(RedactScan, CardNumbers) {
    const std::vector<DetectorCase> cases = {
        {"4111 1111 1111 1111", {"4111 1111 1111 1111"}},
        {"card 4111-1111-1111-1111 exp", {"4111-1111-1111-1111"}},
        {"4111111111111111", {"4111111111111111"}},
        {"7111 1111 1111 1111", {}},
        {"4111 1111 1111 1112", {}},
        // 17 digits that fail as a whole: the first 16 pass.
        {"4111 1111 1111 1111 1", {"4111 1111 1111 1111"}},
        // The later runs are tried once the earlier ones are exhausted.
        {"9 4111 1111 1111 1111", {"4111 1111 1111 1111"}},
        {"378282246310005", {"378282246310005"}},
        // A single run yields no sub-run.
        {"41111111111111110", {}},
        {"\u0664\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 \u0661\u0661\u0661\u0661 "
         "\u0661\u0661\u0661\u0661",
         {}},
    };
    check_detector(SensitiveKind::CardNumber, cases);
}

TEST(RedactScan, SocialSecurityNumbers) {
    const std::vector<DetectorCase> cases = {
        {"SSN 123-45-6789", {"123-45-6789"}},
        {"123 45 6789", {"123 45 6789"}},
        {"899-12-3456", {"899-12-3456"}},
        {"001-12-3456", {"001-12-3456"}},
        {"123-45 6789", {}},
        {"123 45-6789", {}},
        {"000-12-3456", {}},
        {"666-12-3456", {}},
        {"900-12-3456", {}},
        {"999-12-3456", {}},
        {"123-00-4567", {}},
        {"123-45-0000", {}},
        {"\u0661\u0662\u0663-45-6789", {}},
    };
    check_detector(SensitiveKind::Ssn, cases);
}

TEST(RedactScan, IpAddresses) {
    const std::vector<DetectorCase> cases = {
        {"10.0.0.1:8080", {"10.0.0.1:8080"}},
        {"host 192.168.1.1/24 up", {"192.168.1.1/24"}},
        {"255.255.255.255", {"255.255.255.255"}},
        {"256.1.1.1", {}},
        {"1\u0660.0.0.1", {}},
        {"::1", {}},
        {"fe80::1:2", {"fe80::1:2"}},
        {"2001:db8:0:0:0:0:2:1", {"2001:db8:0:0:0:0:2:1"}},
        {"addr 2001:db8::ff00:42:8329.", {"2001:db8::ff00:42:8329"}},
        // A lone leading or trailing colon is not part of the address.
        {":2001:db8::1:", {"2001:db8::1"}},
        {"1:2:3:4:5:6:7::", {"1:2:3:4:5:6:7::"}},
        {"12:30:45", {}},
        {"1::2::3", {}},
        {"12345::1:2", {}},
        {"1:2:3:4:5:6:7:8:9", {}},
        {"1::2:3:4:5:6:7:8", {}},
    };
    check_detector(SensitiveKind::IpAddress, cases);
}

TEST(RedactScan, Ibans) {
    const std::vector<DetectorCase> cases = {
        {"IBAN GB82 WEST 1234 5698 7654 32", {"GB82 WEST 1234 5698 7654 32"}},
        {"DE89370400440532013000", {"DE89370400440532013000"}},
        {"GB83 WEST 1234 5698 7654 32", {}},
        {"gb82 west 1234 5698 7654 32", {}},
    };
    check_detector(SensitiveKind::Iban, cases);
}

TEST(RedactScan, Dates) {
    const std::vector<DetectorCase> cases = {
        {"31/12/2024", {"31/12/2024"}},
        {"12.31.2024", {"12.31.2024"}},
        {"1-2-24", {"1-2-24"}},
        {"13/13/2024", {}},
        {"31-12/2024", {}},
        {"32/01/2024", {}},
        {"2024-12-31", {"2024-12-31"}},
        {"2024-01-05T10:30:00 UTC", {"2024-01-05T10:30:00"}},
        {"2024-13-01", {}},
        {"0999-01-01", {}},
        {"3000-01-01", {}},
        {"2024-00-10", {}},
        {"\u0662\u0660\u0662\u0664-01-01", {}},
        {"Mon, 3rd March 2025", {"Mon, 3rd March 2025"}},
        {"March 3, 2025", {"March 3, 2025"}},
        {"due 5 Sept. 2025", {"5 Sept. 2025"}},
        {"Dec 2024", {"Dec 2024"}},
        {"Mayday 2024", {}},
    };
    check_detector(SensitiveKind::Date, cases);
}

TEST(RedactScan, StreetAddresses) {
    const std::vector<DetectorCase> cases = {
        {"123 Main Street", {"123 Main Street"}},
        {"42 N. Elm Ave., Apt 5B", {"42 N. Elm Ave., Apt 5B"}},
        {"PO Box 1234", {"PO Box 1234"}},
        {"p.o. box 77", {"p.o. box 77"}},
        {"Springfield, IL 62704", {"Springfield, IL 62704"}},
        {"123 main", {}},
    };
    check_detector(SensitiveKind::StreetAddress, cases);
}

TEST(RedactScan, KnownKeys) {
    const std::vector<std::string> keys = {
        "AKIAIOSFODNN7EXAMPLE",
        "ghp_" + std::string(36, 'a'),
        "github_pat_" + std::string(22, 'B'),
        "glpat-" + std::string(20, 'x'),
        "xoxb-1234567890",
        "sk_live_" + std::string(16, '4'),
        "AIza" + std::string(35, 'Q'),
        "sk-proj-" + std::string(20, 'z'),
        "eyJhbGciOiJI.eyJzdWIiOiIx.c2lnbmF0dXJl",
        "SG." + std::string(16, 'k') + "." + std::string(16, 'm'),
    };
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(found("key " + key + " end", SensitiveKind::Secret), Found{key});
    }
    EXPECT_EQ(found("AKIAIOSFODNN7EXAMPL", SensitiveKind::Secret), Found{});
    EXPECT_EQ(found("xoxq-1234567890", SensitiveKind::Secret), Found{});
}

TEST(RedactScan, LabelledKeysGiveOnlyTheValue) {
    const std::vector<DetectorCase> cases = {
        {"password: hunter22", {"hunter22"}},
        {"API_KEY=\"abc123def\"", {"abc123def"}},
        {"Authorization: Bearer abcdef123456", {"abcdef123456"}},
        {"client secret = 'q1w2e3r4'", {"q1w2e3r4"}},
        {"token: abc", {}},
    };
    check_detector(SensitiveKind::Secret, cases);
}

TEST(RedactScan, LongTokens) {
    const std::vector<DetectorCase> cases = {
        {"Zx9Qw3Er7Ty1Ui5Op0As2Df4Gh6Jk8Lm", {"Zx9Qw3Er7Ty1Ui5Op0As2Df4Gh6Jk8Lm"}},
        {"ZX9QW3ER7TY1UI5OP0AS2DF4GH6JK8L/m+==", {"ZX9QW3ER7TY1UI5OP0AS2DF4GH6JK8L/m+=="}},
        // No upper-case letter, whatever the entropy (4.8 bits).
        {"a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8s9t0", {}},
        // Three classes, small alphabet.
        {"Aa1Bb2Aa1Bb2Aa1Bb2Aa1Bb2Aa1Bb2Aa1Bb2", {}},
        // Sixteen characters twice each is exactly 4 bits; fifteen is less.
        {"ABCDabcd1234EFGHABCDabcd1234EFGH", {"ABCDabcd1234EFGHABCDabcd1234EFGH"}},
        {"ABCDabcd1234EFGAABCDabcd1234EFGA", {}},
        {"Zx9Qw3Er7Ty1Ui5Op0As2Df4Gh6Jk8L", {}},  // 31 characters
    };
    check_detector(SensitiveKind::Secret, cases);
}

TEST(RedactScan, NamesGiveOnlyTheName) {
    const std::vector<DetectorCase> cases = {
        {"Dr. Jane Smith", {"Jane Smith"}},
        {"Mr J. R. Tolkien", {"J. R. Tolkien"}},
        {"Name: John Smith", {"John Smith"}},
        {"CARDHOLDER: MARY ANN LEE", {"MARY ANN LEE"}},
        {"Dear ALICE,", {"ALICE"}},
        {"name: john", {}},
        {"Dr. smith", {}},
    };
    check_detector(SensitiveKind::Name, cases);
}

TEST(RedactScan, SpansOfOneLineInDetectorOrder) {
    const std::string line = "Mail a.b@example.com or call 555-123-4567 before 2024-12-31";
    const std::vector<RawMatch> all = scan_text(line);
    std::vector<SensitiveKind> kinds;
    for (const RawMatch& m : all) kinds.push_back(m.kind);
    const std::vector<SensitiveKind> expected = {SensitiveKind::Email, SensitiveKind::Url,
                                                 SensitiveKind::Phone, SensitiveKind::Date};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(resolve_overlaps(all).size(), 3u);
}

TEST(RedactScan, InvalidUtf8IsScannedWithTheSameOffsets) {
    const std::string line = "\xff\xfe mail a@example.com \xc3";
    const std::vector<RawMatch> m = scan_text(line);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0], (RawMatch{8, 21, SensitiveKind::Email}));
}

// Lines that just pass or just fail the digit and label counts by which a
// detector is skipped, in ASCII and with other scripts' digits.
TEST(RedactScan, SkippingDetectorsChangesNoResult) {
    const std::vector<std::string> lines = {
        "555-123-4567",
        "55-123-4567",
        "+49 30 1234",
        "+49 30 123",
        "030 123 456",
        "030 12 345",
        "4111 1111 1111 1111",
        "411 1111 1111 1111",
        "123-45-6789",
        "1.2.3.4",
        "1.2.3",
        "a::b:c",
        "2024-1-5",
        "1/2/24",
        "1/2/2024",
        "5 March 2024",
        "5 March 202",
        "\u0665 March \u0662\u0660\u0662\u0664",
        "1/2/\u0662\u0660\u0662\u0664",
        "123-\u0664\u0665-\u0666\u0667\u0668\u0669",
        "Springfield, IL 62704",
        "Springfield, IL \u0666\u0662\u0667\u0660\u0664",
        "\u0661\u0662 Main St",
        "pwd=abcdef12",
        "Bearer abcdef123456",
        "BEARER abcdef123456",
        "Dear Alice",
        "DEAR Alice",
        "Name: John",
        "Zx9Qw3Er7Ty1Ui5Op0As2Df4Gh6Jk8Lm",
        "Zx9Qw3Er7Ty1Ui5Op0As2Df4Gh6Jk8L",
        "5 SEPT 2024",
        "5 \u017Fept 2024",
        "123 Main ST.",
        "123 Main Stx",
        "123 Main \u017Ft",
        "PO BOX 12",
        "Mrs Jane Doe",
        "mrs Jane Doe",
        "Springfield IL 62704",
        "NAME: JOHN",
        "Attention: Bob Lee",
        "PASSCODE=abcdef",
        "api\u212Aey: abcdef12",
        "x HTTPS://a.b/c www.x.y",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(scan_text(line), scan_every_detector(line));
    }
}

// Differences of PCRE2 10.42's Unicode classes from the White_Space and
// word-character properties, pinned so an engine upgrade that changes them
// is noticed.
TEST(RedactScan, EngineClassesAsPinned) {
    // NEL and the ideographic space are white space.
    EXPECT_EQ(found("Name:\u0085John Smith", SensitiveKind::Name), Found{"John Smith"});
    EXPECT_EQ(found("Name:\u3000John Smith", SensitiveKind::Name), Found{"John Smith"});
    // U+180E is not White_Space any more, yet PCRE2 counts it as \s.
    EXPECT_EQ(found("Name:\u180EJohn Smith", SensitiveKind::Name), Found{"John Smith"});
    // Combining marks and joiners are not word characters: a boundary falls
    // after them.
    EXPECT_EQ(found("e\u0301john@example.com", SensitiveKind::Email), Found{"john@example.com"});
    EXPECT_EQ(found("a\u200Djohn@example.com", SensitiveKind::Email), Found{"john@example.com"});
    // Numbers other than decimal digits are: no boundary after a superscript.
    EXPECT_EQ(found("x\u00B2john@example.com", SensitiveKind::Email), Found{});
}

TEST(RedactOverlaps, Table) {
    using K = SensitiveKind;
    struct Case {
        const char* name;
        std::vector<RawMatch> in;
        std::vector<RawMatch> out;
    };
    const std::vector<Case> cases = {
        {"a card beats a longer phone number",
         {{0, 25, K::Phone}, {3, 22, K::CardNumber}},
         {{3, 22, K::CardNumber}}},
        {"the longer of a URL and a bare domain",
         {{8, 23, K::Url}, {0, 23, K::Url}},
         {{0, 23, K::Url}}},
        {"equal length and category: the earlier",
         {{3, 8, K::Date}, {0, 5, K::Date}},
         {{0, 5, K::Date}}},
        {"touching spans both stay",
         {{5, 9, K::Name}, {0, 5, K::Name}},
         {{0, 5, K::Name}, {5, 9, K::Name}}},
        {"a secret beats everything",
         {{0, 40, K::CardNumber}, {10, 12, K::Secret}},
         {{10, 12, K::Secret}}},
        {"a loser does not block a later match",
         {{0, 10, K::Phone}, {8, 20, K::Email}, {0, 6, K::Iban}},
         {{0, 6, K::Iban}, {8, 20, K::Email}}},
        {"duplicates collapse", {{2, 9, K::Phone}, {2, 9, K::Phone}}, {{2, 9, K::Phone}}},
        {"sorted by start",
         {{30, 35, K::Name}, {10, 15, K::Date}, {0, 5, K::Phone}},
         {{0, 5, K::Phone}, {10, 15, K::Date}, {30, 35, K::Name}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_overlaps(c.in), c.out);
    }
}

TEST(RedactLabels, LabelsAndPriorities) {
    EXPECT_EQ(sensitive_label(SensitiveKind::Email), "Email addresses");
    EXPECT_EQ(sensitive_label(SensitiveKind::Secret), "API keys & secrets");
    EXPECT_EQ(sensitive_label(SensitiveKind::MatchingText), "Matching text");
    const int expected[] = {8, 4, 11, 9, 6, 7, 10, 5, 3, 12, 2, 1};
    for (std::size_t k = 0; k < k_sensitive_kind_count; ++k)
        EXPECT_EQ(sensitive_priority(static_cast<SensitiveKind>(k)), expected[k]) << k;
}

// A number of `length` digits led by `prefix`, zeros after it, with the
// Luhn check digit last.
std::string luhn_number(const std::string& prefix, std::size_t length) {
    std::string s = prefix + std::string(length - prefix.size() - 1, '0');
    int sum = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        int d = s[s.size() - 1 - k] - '0';
        if (k % 2 == 0) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
    }
    return s + static_cast<char>('0' + (10 - sum % 10) % 10);
}

TEST(RedactCards, IssuerTableAtEveryBoundary) {
    struct Case {
        const char* prefix;
        std::vector<std::size_t> accepted;  // digit counts from 13 to 19
    };
    const std::vector<std::size_t> fourteen_up = {14, 15, 16, 17, 18, 19};
    const std::vector<std::size_t> sixteen_up = {16, 17, 18, 19};
    const std::vector<Case> cases = {
        {"2220", {}},
        {"2221", {16}},
        {"2720", {16}},
        {"2721", {}},
        {"300", fourteen_up},
        {"305", fourteen_up},
        {"306", {}},
        {"309", {}},
        {"31", {}},
        {"33", {}},
        {"34", {15}},
        {"35", sixteen_up},
        {"36", fourteen_up},
        {"37", {15}},
        {"38", fourteen_up},
        {"39", fourteen_up},
        {"4", {13, 16, 19}},
        {"50", {}},
        {"51", {16}},
        {"55", {16}},
        {"56", {}},
        {"59", {}},
        {"6", sixteen_up},
        {"0", {}},
        {"1", {}},
        {"7", {}},
        {"8", {}},
        {"9", {}},
    };
    for (const Case& c : cases) {
        for (std::size_t n = 12; n <= 20; ++n) {
            const std::string number = luhn_number(c.prefix, n);
            const bool want =
                std::find(c.accepted.begin(), c.accepted.end(), n) != c.accepted.end();
            EXPECT_EQ(is_credit_card(number), want) << number;
        }
    }
}

TEST(RedactCards, LuhnAndSeparators) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"4111111111111111", true},       {"4111111111111112", false},
        {"378282246310005", true},        {"378282246310006", false},
        {"5555555555554444", true},       {"6011111111111117", true},
        {"3530111333300000", true},       {"30569309025904", true},
        {"2221000000000009", true},       {"4222222222222", true},
        {"4111 1111-1111 x1111", true},   {"", false},
        {"\u0664111111111111111", false},  // 15 ASCII digits
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(is_credit_card(text), want) << text;
}

TEST(RedactIbans, Validation) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"GB82WEST12345698765432", true},
        {"GB82 WEST 1234 5698 7654 32", true},
        {"gb82 west 1234 5698 7654 32", true},
        {"GB82\tWEST\u00A01234\u30005698 7654 32", true},
        {"DE89 3704 0044 0532 0130 00", true},
        {"FR14 2004 1010 0505 0001 3M02 606", true},
        {"NL91ABNA0417164300", true},
        {"BE68539007547034", true},
        {"CH9300762011623852957", true},
        {"NO9386011117947", true},
        {"MT84MALT011000012345MTLCAST001S", true},
        {"SA0380000000608010167519", true},
        {"GB82WEST12345698765433", false},
        // A listed country with the wrong length fails even at remainder 1.
        {"GB88WEST1234569876543", false},
        {"GB49WEST123456987654321", false},
        // An unlisted country passes on MOD 97-10 alone.
        {"XQ6312345678901234", true},
        {"XQ6412345678901234", false},
        {"GB82WEST1234569876543-", false},
        {"1B82WEST12345698765432", false},
        {"GBX2WEST12345698765432", false},
        {"NO938601111794", false},                      // 14 characters
        {"XQ63123456789012341234567890123456", false},  // 35 characters
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(iban_valid(text), want) << text;
}

TEST(RedactIbans, LengthsAreTheRegistryList) {
    const std::string registry =
        "AD 24, AE 23, AL 28, AT 20, AZ 28, BA 20, BE 16, BG 22, BH 22, BR 29, BY 28, CH 21, "
        "CR 22, CY 28, CZ 24, DE 22, DK 18, DO 28, EE 20, EG 29, ES 24, FI 18, FO 18, FR 27, "
        "GB 22, GE 22, GI 23, GL 18, GR 27, GT 28, HR 21, HU 28, IE 22, IL 23, IQ 23, IS 26, "
        "IT 27, JO 30, KW 30, KZ 20, LB 28, LC 32, LI 21, LT 20, LU 20, LV 21, MC 27, MD 24, "
        "ME 22, MK 19, MR 27, MT 31, MU 30, NL 18, NO 15, PK 24, PL 28, PS 29, PT 25, QA 29, "
        "RO 24, RS 22, SA 24, SC 31, SE 24, SI 19, SK 24, SM 27, ST 25, SV 28, TL 23, TN 24, "
        "TR 26, UA 29, VA 22, VG 24, XK 20";
    std::istringstream in(registry);
    std::vector<std::pair<std::string, int>> expected;
    std::string code;
    int length = 0;
    char comma = 0;
    while (in >> code >> length) {
        expected.emplace_back(code, length);
        in >> comma;
    }
    ASSERT_EQ(expected.size(), 77u);
    ASSERT_EQ(IBAN_LENGTHS.size(), 77u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(IBAN_LENGTHS[i].country, expected[i].first);
        EXPECT_EQ(IBAN_LENGTHS[i].length, expected[i].second) << expected[i].first;
        EXPECT_EQ(iban_length(expected[i].first), std::size_t(expected[i].second));
        if (i > 0) {
            EXPECT_LT(IBAN_LENGTHS[i - 1].country, IBAN_LENGTHS[i].country);
        }
    }
    EXPECT_EQ(iban_length("XQ"), std::nullopt);
    EXPECT_EQ(iban_length("gb"), std::nullopt);
}

TEST(RedactPatterns, LongPatternsAssembleToTheQuotedText) {
    EXPECT_EQ(
        redact_detail::pattern_text(PatternId::NAME_LABELLED),
        R"re((?:(?i:\b(?:full\s+name|first\s+name|last\s+name|surname|name|customer|client|cardholder|card\s+holder|account\s+holder|holder|patient|employee|applicant|attn|attention|recipient|sender|signed\s+by|signature))\s*:|\b(?i:dear))\s*((?:[A-Z][a-z'\-]+|[A-Z]{2,}\b|[A-Z]\.)(?:\s+(?:[A-Z][a-z'\-]+|[A-Z]{2,}\b|[A-Z]\.)){0,3}))re");
    EXPECT_EQ(
        redact_detail::pattern_text(PatternId::ADDRESS),
        R"re(\b\d{1,6}[A-Za-z]?(?:-\d{1,4})?\s+(?:(?i:[NSEW]|North|South|East|West)\.?\s+)?(?:[A-Z0-9][A-Za-z0-9'\-]*\.?\s+){0,4}(?i:(?:Street|St|Avenue|Ave|Av|Road|Rd|Boulevard|Blvd|Lane|Ln|Drive|Dr|Court|Ct|Place|Pl|Square|Sq|Terrace|Ter|Way|Parkway|Pkwy|Highway|Hwy|Circle|Cir|Trail|Trl|Alley|Aly|Crescent|Cres|Close|Row|Plaza|Plz|Route|Rte))\b\.?(?:,?\s+(?i:Apt|Apartment|Suite|Ste|Unit|Fl|Floor|#)\.?\s*#?[A-Za-z0-9\-]+)?(?:,\s*[A-Z][A-Za-z.\-]*(?:\s+[A-Z][A-Za-z.\-]*){0,3})?(?:,\s*[A-Z]{2}\s+\d{5}(?:-\d{4})?)?)re");
    EXPECT_EQ(
        redact_detail::pattern_text(PatternId::DATE_TEXT),
        R"re((?i)\b(?:(?:mon|tue|wed|thu|fri|sat|sun)[a-z]*\.?,?\s+)?(?:\d{1,2}(?:st|nd|rd|th)?\s+(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?,?\s+\d{4}|(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4}|(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?\s+\d{4})\b)re");
}

TEST(RedactPatternsDeathTest, APatternThatFailsToCompileStopsTheProgram) {
    EXPECT_DEATH(redact_detail::re("(unclosed"),
                 "invalid built-in regex \"\\(unclosed\": missing closing parenthesis");
}

TEST(RedactMatchLimit, EndsOnlyThatDetectorsWalkAndLogsWithoutTheLine) {
    const qy::test::LogCapture log;
    const std::string line = "password: Sup3rS3cretValue and 4111 1111 1111 1111";
    const std::vector<RawMatch> normal = {{31, 50, SensitiveKind::CardNumber},
                                          {10, 26, SensitiveKind::Secret}};
    EXPECT_EQ(scan_text(line), normal);
    // Low enough that the card pattern's walk is cut short, high enough
    // that the labelled key after it is still found.
    redact_detail::set_match_limit(10);
    const std::vector<RawMatch> limited = scan_text(line);
    redact_detail::set_match_limit(redact_detail::k_default_match_limit);
    EXPECT_EQ(limited, (std::vector<RawMatch>{{10, 26, SensitiveKind::Secret}}));
    const std::string text = log.text();
    EXPECT_NE(
        text.find("DEBUG qy_ocr::redact] CARD stopped on a line of 50 bytes: match limit exceeded"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("Sup3rS3cret"), std::string::npos);
    EXPECT_EQ(text.find("4111"), std::string::npos);
    EXPECT_EQ(scan_text(line), normal);
}

// Runs in a fresh process (the death-test machinery re-executes the binary
// for this one test), so the patterns start uncompiled.
void scan_from_eight_cold_threads() {
    for (std::size_t id = 0; id < redact_detail::k_pattern_count; ++id)
        if (redact_detail::compile_count(static_cast<PatternId>(id)) != 0) std::_Exit(2);
    const std::vector<std::string> lines = {
        "Mail a.b@example.com or call +44 20 7946 0958, card 4111 1111 1111 1111",
        "Dr. Jane Smith, 123 Main Street, Springfield, IL 62704 on 31/12/2024",
        "token=Zx9Qw3Er7Ty1Ui5Op0As2Df4Gh6Jk8Lm from 10.0.0.1:8080 GB82 WEST 1234 5698 7654 32",
    };
    constexpr int k_threads = 8;
    std::latch start(k_threads);
    std::vector<std::vector<std::vector<RawMatch>>> results(k_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (const std::string& line : lines) results[t].push_back(scan_text(line));
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t id = 0; id < redact_detail::k_pattern_count; ++id)
        if (redact_detail::compile_count(static_cast<PatternId>(id)) != 1) std::_Exit(3);
    for (int t = 1; t < k_threads; ++t)
        if (results[t] != results[0]) std::_Exit(4);
    if (results[0][0].empty()) std::_Exit(5);
    std::_Exit(0);
}

TEST(RedactThreadsDeathTest, EightColdThreadsCompileEachPatternOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(scan_from_eight_cold_threads(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qy::ocr
