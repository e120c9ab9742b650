// Windows: a function that the test runner imports from a system DLL, put
// in the place of another of the test's own for as long as a shim lives, so
// that a test sees what the program's console layer, linked into the runner,
// asks of the system, and answers as a host the test cannot make would.
#ifndef PHONEBOOK_TESTS_IMPORT_SHIM_H
#define PHONEBOOK_TESTS_IMPORT_SHIM_H

#include <vector>

class ImportShim {
public:
    // `name`: the function as the runner's import table names it, from
    // whichever DLL; throws where the runner imports no such function.
    ImportShim(const char* name, void* with);
    ~ImportShim();
    ImportShim(const ImportShim&) = delete;
    ImportShim& operator=(const ImportShim&) = delete;

    // The system's own function, for the shim to call on.
    void* original() const { return original_; }

private:
    std::vector<void**> slots_;
    void* original_ = nullptr;
};

#endif
