// The receiving side of Zarvo Share, for the main application: everything it needs to
// take a share that the extension handed off, in one header.
//
//   #include <zarvo/receiver.h>
//
//   std::expected<zarvo::ReceivedShare, zarvo::Error> share = zarvo::receiveShare(link);
//   if (!share) { report(share.error().message()); return; }
//   for (const zarvo::SharedFile& file : share->files) open(file.path);
//   ...
//   zarvo::consumeShare(*share);  // Once the application has taken what it needs.
//
// To see what waits in the share directory (oldest first, with what each holds),
// taking nothing:
//
//   for (const zarvo::WaitingShare& waiting : zarvo::listShareDirectory().value_or({})) ...
//
// And now and then, to clear what old and failed shares left behind:
//
//   zarvo::sweepShareDirectory(std::chrono::days(7));
//
// What a share promises, taken once, by its owner, whole, is told in docs/receiver.md;
// each function's header says its part of it.
//
// Errors travel as std::expected; nothing is printed or logged. A refusal
// (Error::isRefusal()) is input turned away; anything else failed. Every function may be
// called from any thread. The library is static (libzarvo-receive.a with
// libzarvo-handoff.a and libzarvo-base.a), found with find_package(ZarvoReceive) as
// ZarvoReceive::zarvo_receive, or with pkg-config as zarvo-receive; either puts the
// installation's include directory on the include path, where these headers are in
// zarvo/ and include one another as <zarvo/...>.
#pragma once

#include "base/error.h"
#include "receiver/consume_share.h"
#include "receiver/list_share_directory.h"
#include "receiver/receive_share.h"
#include "receiver/received_share.h"
#include "receiver/share_claim.h"
#include "receiver/sweep_share_directory.h"
