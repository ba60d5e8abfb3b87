/*
 * Checks how many UTF-16 units of a text console_piece_length puts into one console write: the
 * whole text up to the limit, otherwise the limit, or one unit less where the cut would part a
 * surrogate pair. Each row of the table runs as its own test, named through CaseName.
 */
#include "platform/windows/console_piece.h"

#include <gtest/gtest.h>

#include <string>

#include "case_name.h"

namespace {

constexpr wchar_t high = 0xD83D;  // the two halves of U+1F642
constexpr wchar_t low = 0xDE42;

std::wstring units(std::size_t count, wchar_t unit = L'x') { return std::wstring(count, unit); }

struct PieceCase {
    const char* name;
    std::wstring text;
    std::size_t expected_length;
};

void PrintTo(const PieceCase& c, std::ostream* out) { *out << c.name; }

// 32 KiB of UTF-16: what every console takes in one write.
constexpr std::size_t limit = 16384;

// With a pair at indices 16383 and 16384, a cut after 16384 units would part it, so 16383 are
// expected; one index earlier, the pair ends at the cut and stays.
const PieceCase piece_cases[] = {
    {"empty", L"", 0},
    {"short_text_goes_whole", std::wstring(L"a") + high + low + L"b", 4},
    {"text_of_the_limit_goes_whole", units(limit), limit},
    {"longer_text_is_cut_at_the_limit", units(limit + 1), limit},
    {"pair_straddling_the_limit_goes_whole_into_the_next", units(limit - 1) + high + low,
     limit - 1},
    {"pair_ending_at_the_limit_stays", units(limit - 2) + high + low + L"y", limit},
    {"pair_starting_after_the_limit_stays_out", units(limit) + high + low, limit},
    {"lone_high_surrogate_at_the_limit_is_no_pair", units(limit - 1) + high + L"y", limit},
    {"lone_low_surrogate_after_the_limit", units(limit) + low, limit},
};

class ConsolePiece : public testing::TestWithParam<PieceCase> {};

TEST_P(ConsolePiece, FitsTheLimitWithoutCuttingAPair) {
    EXPECT_EQ(console_piece_length(GetParam().text), GetParam().expected_length);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsolePiece, testing::ValuesIn(piece_cases), CaseName{});

}  // namespace
