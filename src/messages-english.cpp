// The messages as they are written: English.

#include "messages.h"

const char* translate(const char* message)
{
    return message;
}
