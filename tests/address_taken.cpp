// A function whose only local has its address taken, and no array, compiled
// with the program's own flags: -fstack-protector-strong gives it a canary,
// -fstack-protector would not (hardening_test.cpp reads its object).
void phonebook_address_taken_use(int* local);

int phonebook_address_taken()
{
    int local = 0;
    phonebook_address_taken_use(&local);
    return local;
}
