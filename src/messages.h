#ifndef PHONEBOOK_MESSAGES_H
#define PHONEBOOK_MESSAGES_H

#include <string>

// `message`, an English text of the program's own, in the language of the
// reader's locale where a translation is at hand, else as it is; in the
// terminal's encoding (encoding.h), as the listing is shown. Looked up only
// when it is to be shown, so a run that shows no message never reads the
// locale. Builds without gettext, and Windows, whose command processor speaks
// the system's language itself, speak English.
std::string translate(const char* message);

#endif
