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

std::string expected_listing(const std::string& line_end)
{
    std::string text;
    for (char c : to_gbk(listing)) {
        if (c == '\n')
            text += line_end;
        else
            text += c;
    }
    return text;
}

Outcome Build::run(Options options) const
{
    return ::run(command, options, bound);
}
