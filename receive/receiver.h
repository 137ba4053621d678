// The receiving side of Zarvo Share, for the main application: everything it needs to
// take a share that the extension handed off, in one header.
//
//   std::expected<zarvo::ReceivedShare, zarvo::Error> share = zarvo::receiveShare(link);
//   if (!share) { report(share.error().message()); return; }
//   for (const zarvo::SharedFile& file : share->files) open(file.path);
//   ...
//   zarvo::consumeShare(*share);  // Once the application has taken what it needs.
//
// And now and then, to clear what old and failed shares left behind:
//
//   zarvo::sweepShareDirectory(std::chrono::days(7));
//
// Errors travel as std::expected; nothing is printed or logged. Every function may be
// called from any thread. The library is static (libzarvo-receive.a with
// libzarvo-handoff.a and libzarvo-base.a), found with find_package(ZarvoReceive) as
// ZarvoReceive::zarvo_receive, or with pkg-config as zarvo-receive.
#pragma once

#include "receive/consume_share.h"
#include "platform/error.h"
#include "receive/receive_share.h"
#include "receive/received_share.h"
#include "receive/sweep_share_directory.h"
