// The messages as they are written: English.

#include "messages.h"

std::string translate(const char* message)
{
    return message;
}
