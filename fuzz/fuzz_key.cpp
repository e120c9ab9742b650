// The key decoder fed any bytes, in each encoding: key after key, a fresh Key
// for each, as the wait for a key would read them. Every key must end exactly
// where the grammar of keys in key.h ends it, never taking a byte past its
// end, and only a CSI or SS3 sequence still receiving parameters may run on
// without a bound.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "key.h"

namespace {

constexpr std::uint8_t escape = 0x1b;

// The longest key that has a bound: Alt and an X10 mouse report, ESC ESC
// [ M and its three bytes. (Alt and a character of four bytes, UTF-8 or
// GB18030's four-byte form, takes six.)
constexpr std::size_t longest_bounded_key = 7;

const char* name(Encoding encoding)
{
    return encoding == Encoding::utf8 ? "UTF-8" : "GBK";
}

[[noreturn]] void fail(const char* what, Encoding encoding, const std::uint8_t* key,
                       std::size_t size)
{
    std::fprintf(stderr, "%s, %s key:", what, name(encoding));
    for (std::size_t i = 0; i < size; ++i)
        std::fprintf(stderr, " %02x", key[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

bool parameter_or_intermediate(std::uint8_t byte)
{
    return byte >= 0x20 && byte <= 0x3f;
}

bool parameter(std::uint8_t byte)
{
    return byte >= 0x30 && byte <= 0x3f;
}

// Whether the byte at `at` ends a CSI sequence as rxvt's '$' does: right
// after a parameter byte, past the sequence's opening ESC [ (at `open`).
bool rxvt_dollar(const std::uint8_t* bytes, std::size_t at, std::size_t open)
{
    return bytes[at] == '$' && at > open + 1 && parameter(bytes[at - 1]);
}

// How many bytes a character has, from its first bytes (`size` of them at
// `bytes`, at least one); none where more of it must be seen to say.
std::optional<std::size_t> character_size(const std::uint8_t* bytes, std::size_t size,
                                          Encoding encoding)
{
    const std::uint8_t lead = bytes[0];
    if (encoding == Encoding::utf8) {
        // RFC 3629: C0, C1 and F5 to FF begin nothing, nor do 80 to BF.
        if (lead >= 0xc2 && lead <= 0xdf)
            return 2;
        if (lead >= 0xe0 && lead <= 0xef)
            return 3;
        if (lead >= 0xf0 && lead <= 0xf4)
            return 4;
        return 1;
    }
    if (lead < 0x81 || lead == 0xff)
        return 1;
    if (size < 2)
        return std::nullopt;
    return bytes[1] >= '0' && bytes[1] <= '9' ? 4 : 2;  // GB18030: lead, digit, lead, digit
}

// How long the key at the front of `bytes` is: one or two ESC, then CSI (the
// Linux console's ESC [ [ and a byte, X10's ESC [ M and three), SS3 or a
// character (the ESC prefix before a character is Alt); without ESC a
// character. None where the input ends before the key does.
std::optional<std::size_t> key_length(const std::uint8_t* bytes, std::size_t size,
                                      Encoding encoding)
{
    std::size_t at = 0;
    while (at < 2 && at < size && bytes[at] == escape)
        ++at;
    if (at == size)
        return std::nullopt;
    const auto if_in = [size](std::size_t length) {
        return length <= size ? std::optional<std::size_t>(length) : std::nullopt;
    };
    if (at > 0 && bytes[at] == '[') {
        const std::size_t open = at++;
        if (at < size && bytes[at] == '[')
            return if_in(at + 2);
        if (at < size && bytes[at] == 'M')
            return if_in(at + 4);
        while (at < size && parameter_or_intermediate(bytes[at]) && !rxvt_dollar(bytes, at, open))
            ++at;
        return if_in(at + 1);
    }
    if (at > 0 && bytes[at] == 'O') {
        ++at;
        while (at < size && parameter(bytes[at]))
            ++at;
        return if_in(at + 1);
    }
    const std::optional<std::size_t> character = character_size(bytes + at, size - at, encoding);
    if (!character || at + *character > size)
        return std::nullopt;
    return at + *character;
}

// Whether `bytes` are the start of an escape sequence that is still
// receiving parameters: ESC [ or ESC ESC [, then only 0x20 to 0x3F with no
// '$' that ends it; or ESC O or ESC ESC O, then only 0x30 to 0x3F.
bool receiving_parameters(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = 0;
    while (at < 2 && at < size && bytes[at] == escape)
        ++at;
    if (at == 0 || at == size || (bytes[at] != '[' && bytes[at] != 'O'))
        return false;
    const std::size_t open = at;
    const bool csi = bytes[at] == '[';
    for (++at; at < size; ++at) {
        if (csi ? !parameter_or_intermediate(bytes[at]) || rxvt_dollar(bytes, at, open)
                : !parameter(bytes[at]))
            return false;
    }
    return true;
}

void decode_all(const std::uint8_t* data, std::size_t size, Encoding encoding)
{
    std::size_t start = 0;
    while (start < size) {
        const std::uint8_t* key_bytes = data + start;
        const std::size_t left = size - start;
        Key key(encoding);
        if (key.begun())
            fail("begun before its first byte", encoding, key_bytes, 0);
        std::size_t taken = 0;
        bool whole = false;
        while (!whole && taken < left) {
            whole = key.take(key_bytes[taken++]);
            if (!key.begun())
                fail("not begun after a byte", encoding, key_bytes, taken);
            // Only CSI and SS3 may go on past the longest other key.
            if (taken > longest_bounded_key &&
                !(whole && receiving_parameters(key_bytes, taken - 1)) &&
                !(!whole && receiving_parameters(key_bytes, taken)))
                fail("too long for a key", encoding, key_bytes, taken);
        }
        const std::optional<std::size_t> expected = key_length(key_bytes, left, encoding);
        if (whole && expected != taken)
            fail(expected ? "whole at the wrong byte" : "whole before its end", encoding, key_bytes,
                 taken);
        if (!whole && expected)
            fail("not whole at its end", encoding, key_bytes, taken);
        if (whole && taken < left) {
            // A whole key takes no more bytes: it stays whole.
            Key after = key;
            if (!after.take(key_bytes[taken]))
                fail("no longer whole after one more byte", encoding, key_bytes, taken + 1);
        }
        start += taken;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decode_all(data, size, Encoding::utf8);
    decode_all(data, size, Encoding::gbk);
    return 0;
}
