// phonebook: a phone book in which one name may carry several numbers.
//
// Fills the book with three numbers filed under one name, prints every entry
// in order, then every entry filed under that name, and waits for a key.
//
// Every text is GBK, written as byte escapes so that no compiler's source
// charset can change a byte; the readable text stands in the comment beside
// it. The bytes go to a file or a pipe as they are; a terminal shows the text
// in its own encoding.

#include <iostream>
#include <map>
#include <string>
#include <utility>

#include "console.h"
#include "display.h"
#include "messages.h"

using book = std::multimap<std::string, std::string>;

// Print every entry in order: name, tab, number.
void show(book::const_iterator& ii, const book& phone)
{
    for (ii = phone.begin(); ii != phone.end(); ++ii)
        std::cout << ii->first << "\t" << ii->second << "\n";
}

int main()
{
    const ReadableOutput shown;  // at a terminal, in the terminal's own encoding
    book phone;

    // Three numbers under one name; equal names are all kept, in this order.
    phone.insert({"\xB3\xB1\xD1\xE2", "0104471936"});   // 潮砚
    phone.insert({"\xB3\xB1\xD1\xE2", "6239014"});      // 潮砚
    phone.insert({"\xB3\xB1\xD1\xE2", "13970264851"});  // 潮砚

    // Print every entry in order.
    book::const_iterator ii;
    std::cout << "\xB1\xE9\xC0\xFA\xB2\xA2\xCA\xE4\xB3\xF6\xCB\xF9\xD3\xD0\xD4\xAA"
                 "\xCB\xD8...\n";  // 遍历并输出所有元素...
    show(ii, phone);

    // Every entry filed under the name.
    std::cout << "\xB2\xE9\xD5\xD2\xB9\xD8\xBC\xFC\xD7\xD6\xCE\xAA\xA1\xB0\xB3\xB1"
                 "\xD1\xE2\xA1\xB1\xB5\xC4\xCB\xF9\xD3\xD0\xCA\xFD\xBE\xDD\xA3\xBA"
                 "\n";  // 查找关键字为“潮砚”的所有数据：
    std::pair<book::const_iterator, book::const_iterator> p =
        phone.equal_range("\xB3\xB1\xD1\xE2");  // 潮砚
    for (book::const_iterator i = p.first; i != p.second; ++i)
        std::cout << i->first << "\t" << i->second << std::endl;

    // A listing that never reached its reader is not a success.
    const bool written = static_cast<bool>(std::cout);
    if (!written)
        std::cerr << translate("phonebook: write error on standard output") << "\n";

    wait_for_key();
    return written ? 0 : 1;
}
