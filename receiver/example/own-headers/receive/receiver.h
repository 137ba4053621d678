// The example application's own receive/receiver.h, on its include path beside the
// installed receiver: an installed header that named "receive/receiver.h" would get
// this one instead of its own, and the build would stop here.
#error "the application's own receive/receiver.h was included in place of <zarvo/receiver.h>"
