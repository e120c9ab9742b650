// A copy into a local array of a length known only when it runs, compiled
// with the program's own flags: where the C library's checks are on
// (_FORTIFY_SOURCE), the copy goes through __memcpy_chk, which knows the
// array's size (hardening_test.cpp reads its object).
#include <cstring>

void phonebook_fortified_use(char* copy);

void phonebook_fortified(const char* text, std::size_t length)
{
    char copy[16];
    std::memcpy(copy, text, length);
    phonebook_fortified_use(copy);
}
