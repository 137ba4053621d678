// The example application's own receiver/receiver.h, on its include path beside the
// installed receiver: an installed header that named "receiver/receiver.h" (as the
// receiver's sources do) would get this one instead of its own, and the build would stop
// here.
#error "the application's own receiver/receiver.h was included in place of <zarvo/receiver.h>"
