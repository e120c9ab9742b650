// The resources of phonebook.exe, read back as Explorer's Properties and the
// loader read them: the version, in both of its string tables, the icon, and
// the one application manifest.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// The program's path, which CMake gives in UTF-8, as the system's wide
// functions take it.
std::wstring program_path()
{
    return wide(PHONEBOOK_PROGRAM, CP_UTF8);
}

// The version resource as GetFileVersionInfoW hands it over.
class VersionInfo {
public:
    VersionInfo()
    {
        const std::wstring path = program_path();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0)
            return;
        data_.resize(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data()))
            data_.clear();
    }

    bool found() const { return !data_.empty(); }

    // The block at `path`, and its length in VerQueryValueW's units; null where absent.
    const void* query(const std::wstring& path, UINT* length) const
    {
        void* block = nullptr;
        if (!VerQueryValueW(data_.data(), path.c_str(), &block, length) || block == nullptr)
            return nullptr;
        return block;
    }

    // A string of one table ("080404b0"), or "(absent)".
    std::wstring string(const std::string& table, const std::wstring& name) const
    {
        const std::wstring path =
            L"\\StringFileInfo\\" + std::wstring(table.begin(), table.end()) + L"\\" + name;
        UINT length = 0;
        const void* text = query(path, &length);
        if (text == nullptr)
            return L"(absent)";
        return static_cast<const wchar_t*>(text);
    }

private:
    std::vector<unsigned char> data_;
};

std::wstring wide(const char* ascii)
{
    const std::string narrow = ascii;
    return {narrow.begin(), narrow.end()};
}

// The project's version as the four numbers of a fixed version.
struct Version {
    unsigned parts[4] = {0, 0, 0, 0};
};

Version project_version()
{
    Version version;
    const std::string text = PHONEBOOK_VERSION;
    size_t start = 0;
    for (unsigned& part : version.parts) {
        if (start > text.size())
            break;
        const size_t end = std::min(text.find('.', start), text.size());
        part = static_cast<unsigned>(std::stoul(text.substr(start, end - start)));
        start = end + 1;
    }
    return version;
}

TEST(Version, FixedIsTheProjects)
{
    const VersionInfo info;
    ASSERT_TRUE(info.found()) << "no version resource in " << PHONEBOOK_PROGRAM;
    UINT length = 0;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info.query(L"\\", &length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);

    const Version version = project_version();
    const DWORD high = version.parts[0] << 16 | version.parts[1];
    const DWORD low = version.parts[2] << 16 | version.parts[3];
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // A program for 32- and 64-bit Windows NT, not for MS-DOS or Windows 3.x.
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
}

// Explorer picks the string table by the languages listed here.
TEST(Version, InChineseAndEnglish)
{
    const VersionInfo info;
    ASSERT_TRUE(info.found());
    UINT length = 0;
    const auto* pairs =
        static_cast<const WORD*>(info.query(L"\\VarFileInfo\\Translation", &length));
    ASSERT_NE(pairs, nullptr);
    const std::vector<WORD> listed(pairs, pairs + length / sizeof(WORD));
    EXPECT_EQ(listed, (std::vector<WORD>{0x0804, 1200, 0x0409, 1200}));
}

struct StringTable {
    const char* id;
    const wchar_t* description;
};

void PrintTo(const StringTable& table, std::ostream* os)
{
    *os << table.id;
}

class VersionText : public testing::TestWithParam<StringTable> {};

// Each table names the program, its version and its holder; the Chinese one
// reads as Chinese, which a resource compiler taking the UTF-8 source for
// another code page would have made into other characters.
TEST_P(VersionText, Names)
{
    const VersionInfo info;
    ASSERT_TRUE(info.found());
    const std::string table = GetParam().id;
    const std::wstring version = wide(PHONEBOOK_VERSION);
    const std::wstring holder = wide(PHONEBOOK_COPYRIGHT_HOLDER);

    EXPECT_EQ(info.string(table, L"FileDescription"), GetParam().description);
    EXPECT_EQ(info.string(table, L"ProductName"), L"phonebook");
    EXPECT_EQ(info.string(table, L"FileVersion"), version);
    EXPECT_EQ(info.string(table, L"ProductVersion"), version);
    EXPECT_EQ(info.string(table, L"CompanyName"), holder);
    EXPECT_EQ(info.string(table, L"OriginalFilename"), L"phonebook.exe");
    EXPECT_EQ(info.string(table, L"InternalName"), L"phonebook");
    const std::wstring copyright = info.string(table, L"LegalCopyright");
    EXPECT_NE(copyright.find(L"© " + wide(PHONEBOOK_COPYRIGHT)), std::wstring::npos)
        << "LegalCopyright does not name " << PHONEBOOK_COPYRIGHT;
}

INSTANTIATE_TEST_SUITE_P(
    , VersionText,
    testing::Values(StringTable{"080404b0", L"一个姓名可存多个号码的电话簿"},
                    StringTable{"040904b0",
                                L"Phone book in which one name carries several numbers"}),
    [](const testing::TestParamInfo<StringTable>& info) {
        return std::string(info.param.id) == "080404b0" ? "SimplifiedChinese" : "English";
    });

// RT_MANIFEST, as the wide functions take it.
const LPCWSTR manifest_type = MAKEINTRESOURCEW(24);

BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names)
{
    // Only numbered resources are expected; a named one is kept as 0.
    reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(
        IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
    return TRUE;
}

// One manifest, where the loader looks for a program's own (resource 1):
// run with the rights of whoever starts it, and known to Windows 7 to 11.
TEST(Manifest, AsInvokerOnWindows7To11)
{
    const std::wstring path = program_path();
    const HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot open " << PHONEBOOK_PROGRAM << " for its resources";

    std::vector<ULONG_PTR> names;
    EnumResourceNamesW(module, manifest_type, collect_name, reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<ULONG_PTR>{1}) << "the manifests are not resource 1 alone";

    std::string manifest;
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), manifest_type)) {
        const HGLOBAL loaded = LoadResource(module, found);
        const char* text = static_cast<const char*>(LockResource(loaded));
        if (text != nullptr)
            manifest.assign(text, SizeofResource(module, found));
    }
    FreeLibrary(module);
    ASSERT_FALSE(manifest.empty()) << "no manifest";

    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    for (const char* os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // Windows 7
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // Windows 8
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // Windows 8.1
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  // Windows 10 and 11
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + os + "\"/>"), std::string::npos)
            << "not known to " << os;
}

// The icon, the program's first (resource 1), which Explorer, the taskbar and
// the shortcut show: at 32 and 16 pixels, 32 bits a pixel, each an image the
// system makes an icon of.
TEST(Icon, ThirtyTwoAndSixteenPixels)
{
    const LPCWSTR group_type = MAKEINTRESOURCEW(14);  // RT_GROUP_ICON
    const LPCWSTR image_type = MAKEINTRESOURCEW(3);   // RT_ICON
    const std::wstring path = program_path();
    const HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot open " << PHONEBOOK_PROGRAM << " for its resources";
    std::vector<ULONG_PTR> names;
    EnumResourceNamesW(module, group_type, collect_name, reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<ULONG_PTR>{1}) << "the icons are not resource 1 alone";

    // The group: a GRPICONDIR, 6 bytes, then 14 bytes an image.
    const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), group_type);
    ASSERT_NE(group, nullptr) << "no icon";
    const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    ASSERT_NE(directory, nullptr);
    const WORD count = *reinterpret_cast<const WORD*>(directory + 4);
    ASSERT_EQ(SizeofResource(module, group), 6u + 14u * count);
    std::vector<int> sizes;
    for (WORD n = 0; n < count; ++n) {
        const BYTE* entry = directory + 6 + 14 * n;
        sizes.push_back(entry[0]);
        EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 32) << "bits a pixel";
    }
    EXPECT_EQ(sizes, (std::vector<int>{32, 16}));
    for (const int size : {32, 16}) {
        const int id = LookupIconIdFromDirectoryEx(const_cast<BYTE*>(directory), TRUE, size, size,
                                                   LR_DEFAULTCOLOR);
        const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), image_type);
        ASSERT_NE(found, nullptr) << "no image of " << size << " pixels";
        auto* bits = static_cast<BYTE*>(LockResource(LoadResource(module, found)));
        const HICON icon = CreateIconFromResourceEx(bits, SizeofResource(module, found), TRUE,
                                                    0x00030000, size, size, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << "the image of " << size << " pixels makes no icon";
        if (icon)
            DestroyIcon(icon);
    }
    FreeLibrary(module);
}

}  // namespace
