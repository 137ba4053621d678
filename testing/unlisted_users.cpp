// For tests, put in front of a command with LD_PRELOAD: a user database that cannot be
// listed, as an NSS back end that refuses to enumerate shows it (sssd without
// enumeration, say): getpwent lists nobody, while each user is still found by lookup.
#include <pwd.h>

extern "C" {

void setpwent() {}
void endpwent() {}
passwd* getpwent() { return nullptr; }

}  // extern "C"
