// The example application's own base/error.h, on its include path beside the installed
// receiver: an installed header that named "base/error.h" (as the receiver's sources
// do) would get this one instead of its own, and the build would stop here.
#error "the application's own base/error.h was included in place of the receiver's <zarvo/error.h>"
