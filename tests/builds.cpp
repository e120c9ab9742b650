/*
 * Derives the expected listing, as GBK bytes or UTF-8 text, from one UTF-8 literal, replacing line
 * feeds last.
 */
#include "builds.h"

namespace {

// The listing as a person reads it.
constexpr const char* listing =
    "遍历并输出所有元素...\n"
    "潮砚\t0104471936\n"
    "潮砚\t6239014\n"
    "潮砚\t13970264851\n"
    "查找关键字为“潮砚”的所有数据：\n"
    "潮砚\t0104471936\n"
    "潮砚\t6239014\n"
    "潮砚\t13970264851\n";

}  // namespace

std::string with_line_ends(const std::string& text, const std::string& line_end)
{
    std::string ended;
    for (char c : text) {
        if (c == '\n')
            ended += line_end;
        else
            ended += c;
    }
    return ended;
}

std::string expected_listing(const std::string& line_end)
{
    // No GBK trail byte is below 0x40, so half a character never passes for a line feed.
    return with_line_ends(to_gbk(listing), line_end);
}

std::string listing_as_read(const std::string& line_end)
{
    return with_line_ends(listing, line_end);
}

Outcome Build::run(Options options) const
{
    // Unqualified, the name would find this member instead.
    return ::run(command, options, bound);
}
