/*
 * Builds reproducible UTF-16LE test streams for the benchmarks: messages of random words, each
 * ended by a line feed and a zero unit. text_mix_block draws a message length, then has next_word
 * choose a word list by the mix's shares and pick take a word from it. All draws of one call come
 * from a single local generator with a fixed seed, so the same mix and size give the same bytes on
 * every run. The name functions translate between a mix and its spelling on command lines and in
 * results.
 */
#include "text_mixes.h"

#include <cstdint>
#include <span>
#include <string>

namespace {

// A xorshift generator. The state must not be zero, since shifts and xors would keep it zero
// forever; from any other value it never gets there.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Gives 0 to bound - 1. The bound must not be zero, as it is the divisor.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
};

// Words are picked by index, so adding, removing or reordering entries changes the generated text
// and makes earlier measurements incomparable. This list must stay pure ASCII: the ascii_only mix
// draws on it alone, and narrow_ascii stops at the first block holding a unit of 0x80 or more.
constexpr std::array<std::u16string_view, 12> ascii_words = {
    u"the", u"pipe",  u"server", u"sends", u"a",       u"message",
    u"of",  u"plain", u"text",   u"and",   u"numbers", u"12345"};
constexpr std::array<std::u16string_view, 6> latin_words = {u"café",  u"Grüße", u"señor",
                                                            u"naïve", u"Ça",    u"Łódź"};
constexpr std::array<std::u16string_view, 4> cjk_words = {u"東京", u"こんにちは", u"你好世界",
                                                          u"서울"};
// Each of these lies outside the BMP and takes a surrogate pair; the one with a skin tone takes
// four units.
constexpr std::array<std::u16string_view, 4> emoji_words = {u"🙂", u"🚀", u"👍🏽", u"🎉"};
constexpr std::array<std::u16string_view, 10> chinese_japanese_words = {
    u"東京都",     u"こんにちは",   u"你好世界",   u"日本語の文章", u"服务器",
    u"メッセージ", u"接続しました", u"数据已收到", u"ありがとう",   u"管道"};
// Chat: runs of emoji, most of them pairs, some with a skin tone, a joiner or a variation selector
// (units inside the BMP), and now and then a short word.
constexpr std::array<std::u16string_view, 14> emoji_runs = {u"😂😂😂",
                                                            u"🎉🎉🎉",
                                                            u"👍🏽👍🏽",
                                                            u"❤️🔥",
                                                            u"🚀🚀🚀🚀",
                                                            u"🙏🙏",
                                                            u"😭😭",
                                                            u"👨‍👩‍👧",
                                                            u"🤣🤣🤣",
                                                            u"✨🌙",
                                                            u"🐱🐶",
                                                            u"🍕🍺",
                                                            u"😅😅",
                                                            u"🔥🔥🔥🔥🔥"};
constexpr std::array<std::u16string_view, 6> chat_words = {u"lol", u"ok",  u"haha",
                                                           u"gg",  u"omg", u"yes"};
constexpr std::array<std::u16string_view, 5> chat_names = {u"ann: ", u"bo: ", u"kim: ", u"lea: ",
                                                           u"sam: "};
constexpr std::array<std::u16string_view, 10> russian_words = {
    u"сервер", u"отправляет", u"сообщение", u"простого", u"текста",
    u"и",      u"числа",      u"труба",     u"клиент",   u"получено"};

// The list must not be empty. Costs one draw.
std::u16string_view pick(Random& random, std::span<const std::u16string_view> words) {
    return words[random.below(words.size())];
}

// Chooses a word's list by `percent` (0 to 99) against the mix's shares.
std::u16string_view next_word(TextMix mix, Random& random) {
    // Drawn even for mixes that ignore it; skipping it there would shift every later draw and
    // change their text.
    const std::size_t percent = random.below(100);
    switch (mix) {
        case TextMix::ascii_log:
            // The bounds are cumulative: 85% ASCII, 8% Latin, 5% CJK and 2% emoji. A draw of 94
            // fails the first two tests and picks a CJK word.
            if (percent < 85) return pick(random, ascii_words);
            if (percent < 93) return pick(random, latin_words);
            if (percent < 98) return pick(random, cjk_words);
            return pick(random, emoji_words);
        case TextMix::mixed:
            if (percent < 50) return pick(random, ascii_words);
            if (percent < 75) return pick(random, latin_words);
            if (percent < 92) return pick(random, cjk_words);
            return pick(random, emoji_words);
        case TextMix::cjk:
            return pick(random, chinese_japanese_words);
        case TextMix::cyrillic:
            return pick(random, russian_words);
        case TextMix::emoji:
            if (percent < 90) return pick(random, emoji_runs);
            return pick(random, chat_words);
        case TextMix::ascii_only:
            return pick(random, ascii_words);
    }
    return {};
}

// CJK text runs on without blanks; its words are set apart by an ideographic comma.
std::u16string_view separator(TextMix mix) { return mix == TextMix::cjk ? u"、" : u" "; }

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view text_mix_name(TextMix mix) {
    switch (mix) {
        case TextMix::ascii_log:
            return "ascii_log";
        case TextMix::mixed:
            return "mixed";
        case TextMix::cjk:
            return "cjk";
        case TextMix::cyrillic:
            return "cyrillic";
        case TextMix::emoji:
            return "emoji";
        case TextMix::ascii_only:
            return "ascii_only";
    }
    return {};
}

// Matches the exact spelling only. When no name matches, `mix` keeps its former value.
bool text_mix_from_name(std::string_view name, TextMix& mix) {
    for (const TextMix candidate : all_text_mixes) {
        if (text_mix_name(candidate) == name) {
            mix = candidate;
            return true;
        }
    }
    return false;
}

std::vector<unsigned char> text_mix_block(TextMix mix, std::size_t bytes) {
    Random random;
    std::u16string units;
    const std::size_t capacity = bytes / 2;
    while (true) {
        std::u16string message;
        // The names carry their own colon and blank, so no separator follows.
        if (mix == TextMix::emoji) message += pick(random, chat_names);
        // 3 to 42 words.
        const std::size_t words = 3 + random.below(40);
        for (std::size_t i = 0; i < words; ++i) {
            if (i > 0) message += separator(mix);
            message += next_word(mix, random);
        }
        message += u'\n';
        // The last message is cut to fill the block exactly, in whole units of plain text.
        const std::size_t room = capacity - units.size() - 1;
        // Sizes count UTF-16 units, not characters. Filler replaces the whole message because a
        // slice of it could end between the halves of a surrogate pair. With 10 units of room, a
        // message of 25 gives way to ten x's and the closing zero unit, for which the room already
        // leaves a place.
        if (message.size() > room) {
            units.append(room, u'x');
            units += u'\0';
            break;
        }
        units += message;
        units += u'\0';
    }
    std::vector<unsigned char> block;
    block.reserve(capacity * 2);
    for (const char16_t unit : units) {
        // Low byte first: U+6771 becomes 71 67.
        block.push_back(static_cast<unsigned char>(unit & 0xFF));
        block.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return block;
}
