// Compiled by the case Flags.RefuseANonLiteralFormat with the program's own
// options, which must refuse it (-Werror=format-security): a format that is
// not a literal, with nothing to format.
#include <cstdio>

int main(int argc, char** argv)
{
    return argc > 1 ? std::printf(argv[1]) : 0;
}
