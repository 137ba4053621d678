// The example application's own platform/error.h, on its include path beside the
// installed receiver: an installed header that named "platform/error.h" would get this
// one instead of its own, and the build would stop here.
#error "the application's own platform/error.h was included in place of the receiver's <zarvo/error.h>"
