// The key decoder fed any bytes, in each encoding: key after key, a fresh Key
// for each, as the wait for a key would read them. Every key must end exactly
// where the grammar of keys in key.h ends it, never taking a byte past its
// end, and only a CSI sequence still receiving parameters may run on without
// a bound.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "key.h"

namespace {

constexpr std::uint8_t escape = 0x1b;

// The longest key that is not a CSI sequence: ESC ESC (Alt and an escape
// sequence) and then, as no escape sequence follows, a character of four
// bytes (UTF-8, or GB18030's four-byte form).
constexpr std::size_t longest_bounded_key = 6;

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

// How long the key at the front of `bytes` is: one or two ESC, then CSI, SS3
// or a character (the ESC prefix before a character is Alt); without ESC a
// character. None where the input ends before the key does.
std::optional<std::size_t> key_length(const std::uint8_t* bytes, std::size_t size,
                                      Encoding encoding)
{
    std::size_t at = 0;
    while (at < 2 && at < size && bytes[at] == escape)
        ++at;
    if (at == size)
        return std::nullopt;
    if (at > 0 && bytes[at] == '[') {
        ++at;
        while (at < size && parameter_or_intermediate(bytes[at]))
            ++at;
        return at < size ? std::optional<std::size_t>(at + 1) : std::nullopt;
    }
    if (at > 0 && bytes[at] == 'O')
        return at + 2 <= size ? std::optional<std::size_t>(at + 2) : std::nullopt;
    const std::optional<std::size_t> character = character_size(bytes + at, size - at, encoding);
    if (!character || at + *character > size)
        return std::nullopt;
    return at + *character;
}

// Whether `bytes` are the start of a CSI sequence that is still receiving
// parameters and intermediates: ESC [ or ESC ESC [, then only 0x20 to 0x3F.
bool csi_receiving_parameters(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = 0;
    while (at < 2 && at < size && bytes[at] == escape)
        ++at;
    if (at == 0 || at == size || bytes[at] != '[')
        return false;
    for (++at; at < size; ++at) {
        if (!parameter_or_intermediate(bytes[at]))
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
            // Only a CSI sequence may go on past the longest other key.
            if (taken > longest_bounded_key &&
                !(whole && csi_receiving_parameters(key_bytes, taken - 1)) &&
                !(!whole && csi_receiving_parameters(key_bytes, taken)))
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
