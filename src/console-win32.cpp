// Waiting for a key on Windows: the command processor's own "pause", which
// writes its prompt and waits for one key press.

#include "console.h"

#include <cstdlib>

void wait_for_key()
{
    static_cast<void>(std::system("pause"));
}
