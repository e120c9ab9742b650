// A stand-in for the terminal's tcsetattr, preloaded into the program
// (LD_PRELOAD) to play a terminal that answers otherwise than a
// pseudo-terminal does. PHONEBOOK_SETTINGS_SHIM says how:
//   refuse  every change to character mode fails (EIO), nothing set
//   adjust  a change to character mode also clears IEXTEN, as a terminal
//           that holds other settings than those asked for
// With PHONEBOOK_SETTINGS_SHIM_WHILE naming a file, only while that file
// is there. Every other change goes through as asked.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

extern "C" int tcsetattr(int fd, int action, const termios* settings)
{
    using Real = int (*)(int, int, const termios*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    const char* how = std::getenv("PHONEBOOK_SETTINGS_SHIM");
    const char* while_there = std::getenv("PHONEBOOK_SETTINGS_SHIM_WHILE");
    if (how == nullptr || settings == nullptr || (settings->c_lflag & ICANON) != 0 ||
        (while_there != nullptr && access(while_there, F_OK) != 0))
        return real(fd, action, settings);
    if (std::strcmp(how, "refuse") == 0) {
        errno = EIO;
        return -1;
    }
    if (std::strcmp(how, "adjust") == 0) {
        termios held = *settings;
        held.c_lflag &= ~IEXTEN;
        return real(fd, action, &held);
    }
    return real(fd, action, settings);
}
