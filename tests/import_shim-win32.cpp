// The runner's import table, as the loader filled it: each DLL's names, and
// beside them the addresses that every call to them goes through.

#include "import_shim.h"

#include <cstring>
#include <stdexcept>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// The page that holds the slot is made writable just for the store. If that fails, the throw comes
// before the slot is touched.
void set_slot(void** slot, void* function)
{
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
        throw std::runtime_error("VirtualProtect of the import table failed");
    *slot = function;
    // The call fails without somewhere to put the old protection, so the variable is used again
    // for it.
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ImportShim::ImportShim(const char* name, void* with)
{
    auto* const base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptors have no count: one with a zero Name ends them. A zero VirtualAddress means
    // no import table, and is tested before `dll` is read.
    for (auto* dll =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         imports.VirtualAddress != 0 && dll->Name != 0; ++dll) {
        if (dll->OriginalFirstThunk == 0)
            continue;  // no names left beside the addresses
        const auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        // Both arrays run in step: the name at index 3 belongs to the address at index 3.
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            // An import by ordinal holds a number here, not the offset of a name.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) == 0)
                slots_.push_back(reinterpret_cast<void**>(&addresses->u1.Function));
        }
    }
    if (slots_.empty())
        throw std::runtime_error(std::string("the test runner imports no ") + name);
    // Read before the loop below overwrites it; afterwards the slot would yield `with`.
    original_ = *slots_.front();
    for (void** slot : slots_)
        set_slot(slot, with);
}

ImportShim::~ImportShim()
{
    for (void** slot : slots_)
        set_slot(slot, original_);
}
