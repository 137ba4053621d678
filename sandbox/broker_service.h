// The broker process's own work: reading requests off its socket, checking them, and
// running or answering each (`sandbox/broker.h` says what each request does).
#pragma once

#include "sandbox/broker.h"
#include "sandbox/made_for_share.h"

namespace zarvo {

// Serves requests on `socket` (a SOCK_SEQPACKET socket), `made` holding what was made
// for the share before it started, until the other end closes it,
// then ends the programs still running and exits the process with status 0. One poll
// loop waits for requests and for the programs it runs, so an end request is served
// while an open waits, and no thread is started. Call
// it in a process of its own, forked for it (`Broker::start` does): it ignores the
// terminal's signals (SIGINT, SIGTERM, SIGHUP), so that it outlives the confined
// process and ends what that one asked it to run, and it never returns.
[[noreturn]] void serveBroker(int socket, const BrokerSettings& settings, MadeForShare made);

}  // namespace zarvo
