// The POSIX build as its tests run it.

#include "builds.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <iconv.h>
#include <stdlib.h>

Build this_build()
{
    return {{PHONEBOOK_PROGRAM}, "\n", 5s};
}

std::string pause_output(const Options&)
{
    return "";
}

TemporaryDirectory::TemporaryDirectory()
{
    char made[] = "/tmp/phonebook-test-XXXXXX";
    if (mkdtemp(made) != nullptr)
        path_ = made;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

Outcome install_into(const std::filesystem::path& prefix)
{
    return run({PHONEBOOK_CMAKE, "--install", PHONEBOOK_BUILD_DIR, "--prefix", prefix.string()}, {},
               60s);
}

std::vector<Unwritable> unwritable_outputs()
{
    // A pipe whose reader has gone is left out: there the program ends by
    // SIGPIPE, as every POSIX program does that leaves the signal as it found it.
    return {{"Full", Stream::full()}, {"Closed", Stream::closed()}};
}

const char* unavailable(const Stream&)
{
    return nullptr;
}

std::string to_gbk(const std::string& utf8)
{
    iconv_t convert = iconv_open("GBK", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no UTF-8 to GBK conversion here");
    std::string in = utf8;
    std::string out(in.size() * 2, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t from_left = in.size();
    size_t to_left = out.size();
    const size_t done = iconv(convert, &from, &from_left, &to, &to_left);
    iconv_close(convert);
    if (done == static_cast<size_t>(-1) || from_left != 0)
        throw std::runtime_error("text not convertible to GBK");
    out.resize(out.size() - to_left);
    return out;
}
